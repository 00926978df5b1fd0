import type { Transcribe } from "./transcribeApi";

export const RECORDING_TYPES = ["audio/webm", "audio/mp4", "audio/ogg"] as const;
export const NOT_SUPPORTED_TEXT = "Audio recording is not supported in this browser.";
export const MICROPHONE_FAILED_TEXT = "Unable to access microphone.";
export const TRANSCRIPTION_FAILED_TEXT = "Failed to transcribe audio.";

export interface VoiceState {
  recording: boolean;
  transcribing: boolean;
}

type RecorderClass = {
  new (stream: MediaStream, options?: MediaRecorderOptions): MediaRecorder;
  isTypeSupported(type: string): boolean;
};

export interface VoiceInputOptions {
  transcribe: Transcribe;
  /** Appends the recognised text to the composer, as it is, and focuses the field. */
  onText: (text: string) => void;
  onError: (text: string) => void;
  /** The browser's facilities; the page's own by default. */
  mediaDevices?: () => Pick<MediaDevices, "getUserMedia"> | undefined;
  recorderClass?: () => RecorderClass | undefined;
}

/** The first type of ours the recorder supports; none: the recorder chooses. */
export function chooseRecordingType(recorder: Pick<RecorderClass, "isTypeSupported">): string | undefined {
  return RECORDING_TYPES.find((type) => {
    try {
      return recorder.isTypeSupported(type);
    } catch {
      return false;
    }
  });
}

/** The name the recording is sent under: "recording." and the subtype ("webm" when the type has none). */
export function recordingFilename(type: string): string {
  const slash = type.indexOf("/");
  // Parameters (";codecs=...") are not part of a file extension.
  const subtype = slash >= 0 ? type.slice(slash + 1).split(";")[0].trim() : "";
  return `recording.${subtype || "webm"}`;
}

/** The message of a failure, DOMExceptions included (not every engine makes them Errors). */
function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
}

/** The recording as a data URL, as FileReader would write it, read through the Blob's own promise. */
export async function readAsDataUrl(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  // fromCharCode takes its bytes as arguments: a slice at a time stays far below any engine's argument limit.
  const slice = 0x8000;
  let binary = "";
  for (let start = 0; start < bytes.length; start += slice) {
    binary += String.fromCharCode(...bytes.subarray(start, start + slice));
  }
  return `data:${blob.type || "application/octet-stream"};base64,${btoa(binary)}`;
}

/**
 * The microphone button: one recording at a time, turned into text by the service. The microphone is held
 * only while recording; every way out (stop, failure, a switch of chats, closing the surface) releases it.
 */
export class VoiceInput {
  private state: VoiceState = { recording: false, transcribing: false };
  private readonly listeners = new Set<() => void>();
  private readonly options: VoiceInputOptions;
  private generation = 0;
  private stream: MediaStream | null = null;
  private recorder: MediaRecorder | null = null;
  private starting = false;

  constructor(options: VoiceInputOptions) {
    this.options = options;
  }

  getState = (): VoiceState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<VoiceState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  get busy(): boolean {
    return this.state.recording || this.state.transcribing || this.starting;
  }

  private release(): void {
    for (const track of this.stream?.getTracks() ?? []) track.stop();
    this.stream = null;
  }

  async start(): Promise<void> {
    if (this.busy) return;
    const devices = (this.options.mediaDevices ?? (() => navigator.mediaDevices))();
    const Recorder = (this.options.recorderClass ?? (() => globalThis.MediaRecorder as RecorderClass | undefined))();
    if (!devices || typeof devices.getUserMedia !== "function" || !Recorder) {
      this.options.onError(NOT_SUPPORTED_TEXT);
      return;
    }
    const generation = this.generation;
    this.starting = true;
    let stream: MediaStream | null = null;
    try {
      stream = await devices.getUserMedia({ audio: true });
      if (generation !== this.generation) {
        for (const track of stream.getTracks()) track.stop();
        return;
      }
      this.stream = stream;
      const chosen = chooseRecordingType(Recorder);
      const recorder = chosen ? new Recorder(stream, { mimeType: chosen }) : new Recorder(stream);
      const chunks: Blob[] = [];
      recorder.ondataavailable = (event: BlobEvent) => {
        if (event.data && event.data.size > 0) chunks.push(event.data);
      };
      recorder.onstop = () => void this.finish(recorder, chunks, chosen, generation);
      recorder.start();
      this.recorder = recorder;
      this.set({ recording: true });
    } catch (error) {
      if (stream && this.stream !== stream) for (const track of stream.getTracks()) track.stop();
      this.release();
      this.recorder = null;
      if (generation === this.generation) {
        this.options.onError(messageOf(error) || MICROPHONE_FAILED_TEXT);
      }
    } finally {
      this.starting = false;
    }
  }

  /** Ends the recording; what was said is transcribed once the recorder has handed over its data. */
  stop(): void {
    const recorder = this.recorder;
    if (!recorder) return;
    this.recorder = null;
    try {
      recorder.stop();
    } catch {
      this.release();
      this.set({ recording: false });
    }
  }

  toggle(): Promise<void> {
    if (this.state.recording) {
      this.stop();
      return Promise.resolve();
    }
    return this.start();
  }

  private async finish(recorder: MediaRecorder, chunks: Blob[], chosen: string | undefined, generation: number) {
    this.release();
    if (generation !== this.generation) return;
    const type = chunks[0]?.type || recorder.mimeType || chosen || "audio/webm";
    const recording = new Blob(chunks, { type });
    if (recording.size === 0) {
      this.set({ recording: false });
      return;
    }
    this.set({ recording: false, transcribing: true });
    try {
      const base64 = await readAsDataUrl(recording);
      const answer = await this.options.transcribe({ base64, mimeType: type, filename: recordingFilename(type) });
      if (generation !== this.generation) return;
      if ("error" in answer) this.options.onError(answer.error);
      else this.options.onText(answer.text);
    } catch (error) {
      if (generation === this.generation) {
        this.options.onError(messageOf(error) || TRANSCRIPTION_FAILED_TEXT);
      }
    } finally {
      if (generation === this.generation) this.set({ transcribing: false });
    }
  }

  /** A switch of chats or the surface closing: recording stops, the microphone is released, late text is dropped. */
  cancel(): void {
    this.generation += 1;
    const recorder = this.recorder;
    this.recorder = null;
    if (recorder && recorder.state !== "inactive") {
      try {
        recorder.stop();
      } catch {
        // Already stopped: releasing the tracks below is what matters.
      }
    }
    this.release();
    if (this.state.recording || this.state.transcribing) this.set({ recording: false, transcribing: false });
  }
}
