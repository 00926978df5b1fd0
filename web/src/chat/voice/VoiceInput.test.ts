import { describe, expect, it, vi } from "vitest";
import { deferred } from "../../test/fakeCore";
import type { TranscribeAnswer, TranscribeBody } from "./transcribeApi";
import { chooseRecordingType, readAsDataUrl, recordingFilename, VoiceInput } from "./VoiceInput";

function fakeTrack() {
  return { stopped: false, stop() { this.stopped = true; } };
}

/** A stand-in for the browser's recorder: hands over the given chunks when stopped. */
function recorderClass(supported: string[], chunks: Blob[], made: { options?: MediaRecorderOptions }[]) {
  return class FakeRecorder {
    static isTypeSupported = (type: string) => supported.includes(type);
    state: RecordingState = "inactive";
    mimeType: string;
    ondataavailable: ((event: BlobEvent) => void) | null = null;
    onstop: (() => void) | null = null;
    constructor(_stream: MediaStream, options?: MediaRecorderOptions) {
      made.push({ options });
      this.mimeType = options?.mimeType ?? "";
    }
    start() {
      this.state = "recording";
    }
    stop() {
      this.state = "inactive";
      for (const data of chunks) this.ondataavailable?.({ data } as BlobEvent);
      this.onstop?.();
    }
  } as unknown as typeof MediaRecorder;
}

function setUp(options: {
  supported?: string[];
  chunks?: Blob[];
  getUserMedia?: () => Promise<MediaStream>;
  transcribe?: (body: TranscribeBody) => Promise<TranscribeAnswer>;
  noRecorder?: boolean;
}) {
  const track = fakeTrack();
  const stream = { getTracks: () => [track] } as unknown as MediaStream;
  const made: { options?: MediaRecorderOptions }[] = [];
  const texts: string[] = [];
  const errors: string[] = [];
  const transcribe = vi.fn(options.transcribe ?? (async () => ({ text: " and more" })));
  const voice = new VoiceInput({
    transcribe,
    onText: (text) => texts.push(text),
    onError: (text) => errors.push(text),
    mediaDevices: () => ({ getUserMedia: vi.fn(options.getUserMedia ?? (async () => stream)) }),
    recorderClass: () =>
      options.noRecorder ? undefined : recorderClass(options.supported ?? ["audio/mp4"], options.chunks ?? [], made),
  });
  return { voice, track, made, texts, errors, transcribe };
}

describe("choosing what to record", () => {
  it.each([
    [["audio/webm", "audio/mp4"], "audio/webm"],
    [["audio/ogg", "audio/mp4"], "audio/mp4"],
    [["audio/ogg"], "audio/ogg"],
    [[], undefined],
  ] as [string[], string | undefined][])("supported %j picks %s", (supported, chosen) => {
    expect(chooseRecordingType({ isTypeSupported: (type) => supported.includes(type) })).toBe(chosen);
  });

  it.each([
    ["audio/webm", "recording.webm"],
    ["audio/mp4; codecs=mp4a", "recording.mp4"],
    ["audio/ogg;codecs=opus", "recording.ogg"],
    ["audio/", "recording.webm"],
    ["", "recording.webm"],
  ])("%j is sent as %s", (type, name) => {
    expect(recordingFilename(type)).toBe(name);
  });
});

describe("a recording as a data URL", () => {
  // Every byte value, and more bytes than one slice of the encoder, so that slice edges and high bytes show.
  const everyByte = Uint8Array.from({ length: 0x8000 + 300 }, (_, i) => (i * 7 + 3) % 256);
  const binaryOf = (bytes: Uint8Array) => Array.from(bytes, (byte) => String.fromCharCode(byte)).join("");
  it.each([
    ["empty", new Uint8Array(0), "audio/webm", "data:audio/webm;base64,"],
    ["text", new TextEncoder().encode("abc"), "audio/mp4", `data:audio/mp4;base64,${btoa("abc")}`],
    ["every byte over two slices", everyByte, "audio/ogg", `data:audio/ogg;base64,${btoa(binaryOf(everyByte))}`],
    ["untyped", new Uint8Array([0, 255]), "", "data:application/octet-stream;base64,AP8="],
  ])("%s", async (_name, bytes, type, expected) => {
    expect(await readAsDataUrl(new Blob([bytes], { type }))).toBe(expected);
  });
});

describe("voice input", () => {
  it("records with the first supported type, sends the recording as a data URL and appends the text", async () => {
    const { voice, track, made, texts, transcribe } = setUp({
      supported: ["audio/mp4"],
      chunks: [new Blob(["abc"], { type: "audio/mp4" }), new Blob([], { type: "audio/mp4" })],
    });
    await voice.toggle();
    expect(voice.getState().recording).toBe(true);
    expect(made[0].options).toEqual({ mimeType: "audio/mp4" });
    expect(track.stopped).toBe(false);
    await voice.toggle();
    await vi.waitFor(() => expect(texts).toEqual([" and more"]));
    expect(transcribe).toHaveBeenCalledWith({
      base64: `data:audio/mp4;base64,${btoa("abc")}`,
      mimeType: "audio/mp4",
      filename: "recording.mp4",
    });
    expect(track.stopped).toBe(true);
    expect(voice.getState()).toEqual({ recording: false, transcribing: false });
  });

  it("a recording without data sends nothing", async () => {
    const { voice, track, transcribe } = setUp({ chunks: [new Blob([])] });
    await voice.start();
    voice.stop();
    await Promise.resolve();
    expect(transcribe).not.toHaveBeenCalled();
    expect(track.stopped).toBe(true);
    expect(voice.getState().recording).toBe(false);
  });

  it.each([
    ["an answer with an error", async () => ({ error: "Too noisy." }), "Too noisy."],
    ["a failed request", async () => Promise.reject(new Error("Unable to transcribe this recording.")), "Unable to transcribe this recording."],
    ["a failure without text", async () => Promise.reject(new Error("")), "Failed to transcribe audio."],
  ])("%s is shown and adds no text", async (_name, transcribe, shown) => {
    const setup = setUp({ chunks: [new Blob(["a"])], transcribe });
    await setup.voice.start();
    setup.voice.stop();
    await vi.waitFor(() => expect(setup.errors).toEqual([shown]));
    expect(setup.texts).toEqual([]);
    expect(setup.track.stopped).toBe(true);
    expect(setup.voice.getState().transcribing).toBe(false);
  });

  it.each([
    [() => Promise.reject(new DOMException("Permission denied", "NotAllowedError")), "Permission denied"],
    [() => Promise.reject(new Error("")), "Unable to access microphone."],
  ])("a microphone refused is reported", async (getUserMedia, shown) => {
    const { voice, errors } = setUp({ getUserMedia });
    await voice.start();
    expect(errors).toEqual([shown]);
    expect(voice.getState().recording).toBe(false);
  });

  it("without a recorder the browser is said not to support it", async () => {
    const { voice, errors } = setUp({ noRecorder: true });
    await voice.start();
    expect(errors).toEqual(["Audio recording is not supported in this browser."]);
  });

  it("a switch of chats while the microphone is asked for releases it once granted", async () => {
    const granted = deferred<MediaStream>();
    const track = fakeTrack();
    const { voice, made } = setUp({ getUserMedia: () => granted.promise });
    const starting = voice.start();
    voice.cancel();
    granted.resolve({ getTracks: () => [track] } as unknown as MediaStream);
    await starting;
    expect(track.stopped).toBe(true);
    expect(made).toHaveLength(0);
    expect(voice.getState().recording).toBe(false);
  });

  it("a switch of chats during transcription drops the text", async () => {
    const answer = deferred<TranscribeAnswer>();
    const { voice, texts, errors } = setUp({ chunks: [new Blob(["a"])], transcribe: () => answer.promise });
    await voice.start();
    voice.stop();
    await vi.waitFor(() => expect(voice.getState().transcribing).toBe(true));
    voice.cancel();
    answer.resolve({ text: "late" });
    await Promise.resolve();
    await Promise.resolve();
    expect(texts).toEqual([]);
    expect(errors).toEqual([]);
    expect(voice.getState()).toEqual({ recording: false, transcribing: false });
  });

  it("cancelling while recording stops the recorder and releases the microphone without sending", async () => {
    const { voice, track, transcribe } = setUp({ chunks: [new Blob(["a"])] });
    await voice.start();
    voice.cancel();
    await Promise.resolve();
    expect(track.stopped).toBe(true);
    expect(transcribe).not.toHaveBeenCalled();
  });
});
