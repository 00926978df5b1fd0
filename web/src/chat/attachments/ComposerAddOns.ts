import type { AiV2ChatController, ComposerExtras, TakenFiles } from "../AiV2ChatController";
import type { Block } from "../records";
import { fetchTranscribe, type Transcribe } from "../voice/transcribeApi";
import { VoiceInput } from "../voice/VoiceInput";
import type { QueuedAttachment } from "../queue/promptQueue";
import { AttachmentTray } from "./AttachmentTray";
import type { ModelFacts } from "./modelCapabilities";
import { attachControl } from "./rules";
import { fetchUploadApi, type UploadApi } from "./uploadApi";

export interface ComposerAddOnsOptions {
  uploadApi?: UploadApi;
  transcribe?: Transcribe;
  context?: { resource: "fennelwick"; resourceId: string };
  /** Gives the text field the focus after voice input added to it. */
  focusField?: () => void;
}

/**
 * The composer's attached files and voice input, joined to one chat session: what sending takes from
 * them, what blocks it, and what a switch of chats clears.
 */
export class ComposerAddOns implements ComposerExtras {
  readonly tray: AttachmentTray;
  readonly voice: VoiceInput;
  private session: AiV2ChatController | null = null;
  /** The chosen model's label and what it reads; null while unknown. */
  facts: ModelFacts | null = null;
  /** Whether files may be attached now, as the surface sees it (kept current on every render). */
  gate = { canEdit: false, idleOrQueueing: false };

  constructor(options: ComposerAddOnsOptions) {
    this.tray = new AttachmentTray({
      api: options.uploadApi ?? fetchUploadApi,
      chatId: () => this.session?.getState().chatId ?? null,
      agentId: () => this.session?.getState().agentId,
      context: options.context,
      onChatCreated: (chatId) => this.session?.adoptChat(chatId),
      onError: (text) => this.session?.showError(text),
      onUploaded: () => this.session?.refreshChatList(),
    });
    this.voice = new VoiceInput({
      transcribe: options.transcribe ?? fetchTranscribe,
      onText: (text) => {
        this.session?.appendInput(text);
        options.focusField?.();
      },
      onError: (text) => this.session?.showError(text),
    });
  }

  bind(session: AiV2ChatController): void {
    this.session = session;
  }

  get modelLabel(): string {
    return this.facts?.label ?? this.session?.getState().model ?? "";
  }

  /** The attach control as it stands: enabled, its tooltip, and what activating it while refused says. */
  control() {
    return attachControl({ capabilities: this.facts?.capabilities ?? null, modelLabel: this.modelLabel, ...this.gate });
  }

  /** Files chosen, dropped or pasted: all three pass the attach control's checks first. */
  addFiles(files: File[]): void {
    const control = this.control();
    if (control.refusal) this.tray.reportError(control.refusal);
    if (!control.enabled) return;
    this.tray.add(files, this.facts?.capabilities ?? null, this.modelLabel);
  }

  showQueued(promptId: string, files: QueuedAttachment[]): void {
    this.tray.showQueued(promptId, files);
  }

  dropQueued(promptId: string): void {
    this.tray.dropQueued(promptId);
  }

  blockingError(): string | null {
    return this.tray.blockingError(this.facts?.capabilities ?? null, this.modelLabel);
  }

  hasAttachments(): boolean {
    return this.tray.getItems().length > 0;
  }

  hasReady(): boolean {
    return this.tray.readyIds().length > 0;
  }

  busy(): boolean {
    return this.tray.hasPending() || this.voice.busy;
  }

  uploadPending(): boolean {
    return this.tray.hasPending();
  }

  voiceBusy(): boolean {
    return this.voice.busy;
  }

  take(): TakenFiles {
    const { items, restore, discard } = this.tray.take();
    const ready = items.filter((item) => item.status === "ready");
    const blocks: Block[] = ready.map((item, index) => ({
      id: `optimistic-file-${item.fileAssetId}`,
      sequence: index + 1,
      type: item.mimeType.toLowerCase().startsWith("image/") ? "image" : "file",
      fileAssetId: item.fileAssetId,
      mediaType: item.mimeType,
      filename: item.filename,
    }));
    return { ids: ready.map((item) => item.fileAssetId), blocks, restore, discard };
  }

  reset(): void {
    this.tray.reset();
    this.voice.cancel();
  }

  dispose(): void {
    this.reset();
  }
}
