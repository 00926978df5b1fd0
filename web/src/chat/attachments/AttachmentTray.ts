import {
  failedToUploadText,
  isLocalId,
  LOADING_SUPPORT_TEXT,
  localAttachmentId,
  MAX_ATTACHMENT_BYTES,
  MAX_ATTACHMENTS,
  type ModelCapabilities,
  refusalReason,
  tooLargeText,
  tooManyText,
  typeOfFile,
  unreadableText,
  UPLOAD_FAILED_TEXT,
} from "./rules";
import type { UploadApi } from "./uploadApi";

export type AttachmentStatus = "pending" | "uploading" | "ready" | "failed";

export interface Attachment {
  /** Stays the same for the entry's life (the local id), whatever the service later numbers it. */
  key: string;
  fileAssetId: string;
  filename: string;
  mimeType: string;
  sizeBytes: number;
  status: AttachmentStatus;
  error?: string;
  /** The current model cannot read it (set when the model changes). */
  unsupported?: boolean;
  /** The queued prompt whose file this is: shown while it is edited, its upload belongs to that prompt. */
  queuedPrompt?: string;
}

export interface AttachmentTrayOptions {
  api: UploadApi;
  chatId: () => string | null;
  agentId: () => string | undefined;
  context?: { resource: "fennelwick"; resourceId: string };
  /** The init answer named a chat the composer did not have yet: the surface now follows it. */
  onChatCreated: (chatId: string) => void;
  onError: (text: string) => void;
  /** An upload finished (the chat list may have changed). */
  onUploaded?: () => void;
  now?: () => number;
}

interface Job {
  key: string;
  file: File;
  generation: number;
}

/**
 * The files of the message being written. Accepted files appear at once as "pending" and are uploaded one
 * after another; a file taken off the list meanwhile (or the whole list, on a switch of chats) has its
 * upload deleted on the service as soon as one exists, so nothing abandoned stays behind.
 */
export class AttachmentTray {
  private items: Attachment[] = [];
  private readonly listeners = new Set<() => void>();
  private readonly options: AttachmentTrayOptions;
  private chain: Promise<void> = Promise.resolve();
  private generation = 0;

  constructor(options: AttachmentTrayOptions) {
    this.options = options;
  }

  getItems = (): Attachment[] => this.items;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private setItems(items: Attachment[]): void {
    this.items = items;
    for (const listener of [...this.listeners]) listener();
  }

  private update(key: string, change: Partial<Attachment>): void {
    this.setItems(this.items.map((item) => (item.key === key ? { ...item, ...change } : item)));
  }

  private has(key: string, generation: number): boolean {
    return generation === this.generation && this.items.some((item) => item.key === key);
  }

  /** Adds a selection, drop or paste; refusals are reported one by one, accepted files start uploading. */
  add(files: File[], capabilities: ModelCapabilities | null, modelLabel: string): void {
    const free = MAX_ATTACHMENTS - this.items.length;
    if (free <= 0) {
      this.options.onError(tooManyText());
      return;
    }
    if (files.length > free) this.options.onError(tooManyText());
    const accepted: Attachment[] = [];
    const jobs: Job[] = [];
    for (const file of files.slice(0, free)) {
      if (!capabilities) {
        this.options.onError(LOADING_SUPPORT_TEXT);
        continue;
      }
      if (file.size > MAX_ATTACHMENT_BYTES) {
        this.options.onError(tooLargeText(file.name));
        continue;
      }
      const type = typeOfFile(file);
      const reason = refusalReason(capabilities, type);
      if (reason) {
        this.options.onError(unreadableText(modelLabel, file.name, reason));
        continue;
      }
      const key = localAttachmentId((this.options.now ?? Date.now)());
      accepted.push({ key, fileAssetId: key, filename: file.name, mimeType: type, sizeBytes: file.size, status: "pending" });
      jobs.push({ key, file, generation: this.generation });
    }
    if (accepted.length === 0) return;
    this.setItems([...this.items, ...accepted]);
    for (const job of jobs) this.chain = this.chain.then(() => this.upload(job));
  }

  /** Shows a refusal of the attach control in the chat's banner. */
  reportError(text: string): void {
    this.options.onError(text);
  }

  /** Resolves once every upload asked for so far has ended. */
  settled(): Promise<void> {
    return this.chain;
  }

  private async upload(job: Job): Promise<void> {
    if (!this.has(job.key, job.generation)) return;
    const item = this.items.find((entry) => entry.key === job.key)!;
    let fileAssetId: string | null = null;
    try {
      const chatId = this.options.chatId();
      const agentId = this.options.agentId();
      const answer = await this.options.api.init({
        ...(chatId ? { chatId } : {}),
        filename: item.filename,
        mimeType: item.mimeType,
        sizeBytes: item.sizeBytes,
        ...(agentId ? { subagentId: agentId } : {}),
        ...(this.options.context ? { context: this.options.context } : {}),
      });
      fileAssetId = answer.fileAssetId;
      if (!this.has(job.key, job.generation)) return this.discard(fileAssetId);
      if (!chatId && answer.chatId) this.options.onChatCreated(answer.chatId);
      this.update(job.key, { fileAssetId, status: "uploading" });
      await this.options.api.put(answer.uploadUrl, job.file, item.mimeType);
      if (!this.has(job.key, job.generation)) return this.discard(fileAssetId);
      await this.options.api.complete(fileAssetId, answer.chatId, item.sizeBytes);
      if (!this.has(job.key, job.generation)) return this.discard(fileAssetId);
      this.update(job.key, { status: "ready" });
      this.options.onUploaded?.();
    } catch (error) {
      if (!this.has(job.key, job.generation)) {
        if (fileAssetId) this.discard(fileAssetId);
        return;
      }
      const text = error instanceof Error && error.message ? error.message : UPLOAD_FAILED_TEXT;
      this.update(job.key, { status: "failed", error: text });
      this.options.onError(text);
    }
  }

  private discard(fileAssetId: string): void {
    void this.options.api.remove(fileAssetId).catch((error: unknown) => {
      console.warn("Could not delete an abandoned upload", error);
    });
  }

  /** Takes a file off the list; refused (false) while it uploads. */
  remove(key: string): boolean {
    const item = this.items.find((entry) => entry.key === key);
    if (!item) return false;
    if (item.status === "uploading") return false;
    this.setItems(this.items.filter((entry) => entry.key !== key));
    // A queued prompt's file stays with that prompt. A pending file has no upload yet: its job deletes the
    // upload once the service has made one.
    if (!item.queuedPrompt && !isLocalId(item.fileAssetId)) this.discard(item.fileAssetId);
    return true;
  }

  /**
   * Shows the files of a queued prompt being edited, already on the service, as ready, after the files the
   * composer holds. They belong to the queued prompt: taking one off leaves its upload alone.
   */
  showQueued(promptId: string, files: { fileAssetId: string; filename: string; mimeType: string; sizeBytes: number }[]): void {
    const shown = new Set(this.items.map((item) => item.fileAssetId));
    const added = files
      .filter((file) => !shown.has(file.fileAssetId))
      .map((file) => ({ key: `queued-${promptId}-${file.fileAssetId}`, ...file, status: "ready" as const, queuedPrompt: promptId }));
    if (added.length > 0) this.setItems([...this.items, ...added]);
  }

  /** Takes a queued prompt's files off the list (its edit ended); their uploads stay with the prompt. */
  dropQueued(promptId: string): void {
    if (this.items.some((item) => item.queuedPrompt === promptId)) this.setItems(this.items.filter((item) => item.queuedPrompt !== promptId));
  }

  /** A switch of chats: the list empties and uploads under way are abandoned. */
  reset(): void {
    this.generation += 1;
    if (this.items.length > 0) this.setItems([]);
  }

  /** Marks the files the given model cannot read, after a change of model. */
  recheck(capabilities: ModelCapabilities | null): void {
    if (!capabilities) return;
    const marked = this.items.map((item) => {
      const unsupported = refusalReason(capabilities, item.mimeType) !== null;
      return unsupported === (item.unsupported ?? false) ? item : { ...item, unsupported };
    });
    if (marked.some((item, index) => item !== this.items[index])) this.setItems(marked);
  }

  /** What stops the message from being sent, as the text to show, or null. */
  blockingError(capabilities: ModelCapabilities | null, modelLabel: string): string | null {
    for (const item of this.items) {
      if (item.status === "failed") return item.error || failedToUploadText(item.filename);
      const reason = capabilities ? refusalReason(capabilities, item.mimeType) : null;
      if (reason) return unreadableText(modelLabel, item.filename, reason);
    }
    return null;
  }

  hasPending(): boolean {
    return this.items.some((item) => item.status === "pending" || item.status === "uploading");
  }

  readyIds(): string[] {
    return this.items.filter((item) => item.status === "ready").map((item) => item.fileAssetId);
  }

  /**
   * Empties the list for a message being sent; `restore` puts the files back when sending fails, `discard`
   * deletes the uploads of a message that will not be sent (a queued prompt's files stay with that prompt).
   */
  take(): { items: Attachment[]; restore: () => void; discard: () => number } {
    const items = this.items;
    const generation = this.generation;
    this.setItems([]);
    return {
      items,
      restore: () => {
        if (generation === this.generation) this.setItems([...items, ...this.items]);
      },
      discard: () => {
        const own = items.filter((item) => !item.queuedPrompt && !isLocalId(item.fileAssetId));
        for (const item of own) this.discard(item.fileAssetId);
        return own.length;
      },
    };
  }
}
