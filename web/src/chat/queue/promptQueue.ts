// The prompt queue of a chat: messages typed while the agent works, kept on the service and shown sorted.
// Every change is shown at once and undone when the service refuses it; answers for a chat the user left
// are dropped (the same reset-counter rule as the chat session).
import { DesktopApiError } from "../../bridge/fetchJson";
import { isJsonObject } from "../../kit/json";

export type QueueMode = "steering" | "queued";

export interface QueuedAttachment {
  fileAssetId: string;
  filename: string;
  mimeType: string;
  sizeBytes: number;
}

export interface QueuedPrompt {
  id: string;
  mode: QueueMode;
  rank: number;
  createdAt: string;
  updatedAt: string;
  content: string;
  attachments: QueuedAttachment[];
  model?: string;
}

/** What goes with every queue write besides its own fields (model, context, plan mode and so on). */
export type QueueExtras = Record<string, unknown>;

export interface PromptQueueApi {
  list(chatId: string): Promise<unknown>;
  queue(body: Record<string, unknown>): Promise<unknown>;
  update(itemId: string, body: Record<string, unknown>): Promise<unknown>;
  remove(itemId: string, chatId: string): Promise<void>;
  reorder(body: { chatId: string; mode: QueueMode; orderedItemIds: string[] }): Promise<unknown>;
  start(itemId: string, body: { chatId: string; timeZone: string }): Promise<unknown>;
}

export const QUEUE_TEXTS = {
  queue: "Failed to queue prompt.",
  edit: "Failed to edit queued prompt.",
  update: "Failed to update queued prompt.",
  remove: "Failed to delete queued prompt.",
  reorder: "Failed to reorder queued prompts.",
  start: "Failed to start queued prompt.",
} as const;

const MODE_ORDER: Record<QueueMode, number> = { steering: 0, queued: 1 };

export function compareQueued(a: QueuedPrompt, b: QueuedPrompt): number {
  return (
    MODE_ORDER[a.mode] - MODE_ORDER[b.mode] ||
    a.rank - b.rank ||
    (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0) ||
    (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)
  );
}

export function sortQueue(items: QueuedPrompt[]): QueuedPrompt[] {
  return [...items].sort(compareQueued);
}

export function readQueuedPrompt(raw: unknown): QueuedPrompt | null {
  if (!isJsonObject(raw) || typeof raw.id !== "string" || !raw.id) return null;
  const attachments = (Array.isArray(raw.attachments) ? raw.attachments : []).flatMap((a) =>
    isJsonObject(a) && typeof a.fileAssetId === "string"
      ? [
          {
            fileAssetId: a.fileAssetId,
            filename: typeof a.filename === "string" ? a.filename : "",
            mimeType: typeof a.mimeType === "string" ? a.mimeType : "application/octet-stream",
            sizeBytes: typeof a.sizeBytes === "number" ? a.sizeBytes : 0,
          },
        ]
      : [],
  );
  return {
    id: raw.id,
    mode: raw.mode === "steering" ? "steering" : "queued",
    rank: typeof raw.rank === "number" && Number.isFinite(raw.rank) ? raw.rank : 0,
    createdAt: typeof raw.createdAt === "string" ? raw.createdAt : "",
    updatedAt: typeof raw.updatedAt === "string" ? raw.updatedAt : "",
    content: typeof raw.content === "string" ? raw.content : "",
    attachments,
    model: typeof raw.model === "string" ? raw.model : undefined,
  };
}

export function readQueueItems(raw: unknown): QueuedPrompt[] {
  const list = isJsonObject(raw) && Array.isArray(raw.items) ? raw.items : [];
  return sortQueue(list.map(readQueuedPrompt).filter((item): item is QueuedPrompt => item !== null));
}

function itemOf(raw: unknown): QueuedPrompt {
  const item = isJsonObject(raw) ? readQueuedPrompt(raw.item) : null;
  if (!item) throw new DesktopApiError("Mireva returned an unexpected response. Please retry.", 200);
  return item;
}

/**
 * The ids of `mode` in their new order after dropping `draggedId` before or after `targetId`; null when the
 * two are of different modes, either is unknown, or the order would not change.
 */
export function reorderedIds(items: QueuedPrompt[], draggedId: string, targetId: string, place: "before" | "after"): string[] | null {
  const dragged = items.find((item) => item.id === draggedId);
  const target = items.find((item) => item.id === targetId);
  if (!dragged || !target || dragged.mode !== target.mode || draggedId === targetId) return null;
  const ids = items.filter((item) => item.mode === dragged.mode).map((item) => item.id);
  const without = ids.filter((id) => id !== draggedId);
  const at = without.indexOf(targetId) + (place === "after" ? 1 : 0);
  const next = [...without.slice(0, at), draggedId, ...without.slice(at)];
  return next.every((id, index) => id === ids[index]) ? null : next;
}

export interface PromptQueueState {
  chatId: string | null;
  items: QueuedPrompt[];
  loading: boolean;
  /** A write is under way; the queue takes no other change meanwhile. */
  inFlight: boolean;
  error: string | null;
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

export class PromptQueue {
  private state: PromptQueueState = { chatId: null, items: [], loading: false, inFlight: false, error: null };
  private readonly listeners = new Set<() => void>();
  private reset = 0;
  // Counts the writes begun: a list asked for before one of them may not hold what it changed.
  private writes = 0;
  // A list arrived while a write was under way and was set aside: it is asked for again once the write ends.
  private listSetAside = false;
  /** Told when the queue could not be loaded, so the failure is shown where the user looks. */
  onLoadError?: (text: string) => void;
  /** Told which shown items a fresh list no longer holds: the service took them (the agent ran them) or they went elsewhere. */
  onGone?: (ids: string[]) => void;

  constructor(
    private readonly api: PromptQueueApi,
    private readonly now: () => number = Date.now,
  ) {}

  getState = (): PromptQueueState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<PromptQueueState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  /** Follows another chat (null: none); what is under way for the previous one is dropped when it answers. */
  setChat(chatId: string | null): void {
    if (chatId === this.state.chatId) return;
    this.reset += 1;
    this.listSetAside = false;
    this.set({ chatId, items: [], loading: false, inFlight: false, error: null });
    if (chatId) void this.load();
  }

  clearError(): void {
    this.set({ error: null });
  }

  async load(): Promise<void> {
    const chatId = this.state.chatId;
    if (!chatId) return;
    const reset = this.reset;
    const writes = this.writes;
    this.set({ loading: true });
    try {
      const raw = await this.api.list(chatId);
      if (reset !== this.reset) return;
      // A write under way owns the shown queue; the list is asked for again when it ends. A write begun since the
      // list was asked for may be missing from it: the list is asked for again.
      if (this.state.inFlight) {
        this.listSetAside = true;
        this.set({ loading: false });
        return;
      }
      if (writes !== this.writes) return this.load();
      const items = readQueueItems(raw);
      const gone = this.state.items.filter((shown) => !items.some((item) => item.id === shown.id)).map((item) => item.id);
      this.set({ items, loading: false });
      if (gone.length > 0) this.onGone?.(gone);
    } catch (error) {
      if (reset !== this.reset) return;
      const text = messageOf(error, "Failed to load prompt queue.");
      this.set({ loading: false, error: text });
      this.onLoadError?.(text);
    }
  }

  /**
   * Runs one write: `apply` shows its effect at once, `undo` restores what it changed when the service
   * refuses. Answers the failure text (also shown as the error), or null when the write went through or the
   * queue follows another chat by the time it answers: a late answer is not the shown chat's and changes
   * nothing here. A write that carries the user's message (`carriesMessage`) still answers a late refusal's
   * text, as that message has to go back to the user.
   */
  private async write<T>(
    fallback: string,
    apply: () => void,
    request: () => Promise<T>,
    done: (answer: T) => void,
    undo: () => void,
    carriesMessage = false,
  ): Promise<string | null> {
    if (this.state.inFlight || !this.state.chatId) return fallback;
    const reset = this.reset;
    this.writes += 1;
    this.set({ inFlight: true, error: null });
    apply();
    try {
      const answer = await request();
      if (reset !== this.reset) return null;
      done(answer);
      this.set({ inFlight: false });
      return null;
    } catch (error) {
      if (reset !== this.reset) return carriesMessage ? messageOf(error, fallback) : null;
      const text = messageOf(error, fallback);
      undo();
      this.set({ inFlight: false, error: text });
      return text;
    } finally {
      if (reset === this.reset && this.listSetAside) {
        this.listSetAside = false;
        void this.load();
      }
    }
  }

  private replaceItem(item: QueuedPrompt): void {
    this.set({ items: sortQueue(this.state.items.map((existing) => (existing.id === item.id ? item : existing))) });
  }

  /** Queues a message: the service's item is appended without reloading the queue. */
  queuePrompt(body: Record<string, unknown>): Promise<string | null> {
    const chatId = this.state.chatId;
    return this.write(
      QUEUE_TEXTS.queue,
      () => undefined,
      async () => itemOf(await this.api.queue({ ...body, chatId, mode: body.mode ?? "queued" })),
      (item) => this.set({ items: sortQueue([...this.state.items.filter((i) => i.id !== item.id), item]) }),
      () => undefined,
      true,
    );
  }

  /** Saves an edited item: its content and attachments, with its own mode. */
  edit(item: QueuedPrompt, input: { content: string; fileAssetIds: string[] }, extras: QueueExtras): Promise<string | null> {
    const chatId = this.state.chatId;
    return this.write(
      QUEUE_TEXTS.edit,
      () => undefined,
      async () => itemOf(await this.api.update(item.id, { ...extras, chatId, input, mode: item.mode })),
      (answer) => this.replaceItem(answer),
      () => undefined,
      true,
    );
  }

  /** Swaps an item between "steering" and "queued". */
  toggleMode(itemId: string, extras: QueueExtras): Promise<string | null> {
    const before = this.state.items.find((item) => item.id === itemId);
    if (!before) return Promise.resolve(QUEUE_TEXTS.update);
    const mode: QueueMode = before.mode === "steering" ? "queued" : "steering";
    const chatId = this.state.chatId;
    const model = typeof extras.model === "string" ? extras.model : before.model;
    return this.write(
      QUEUE_TEXTS.update,
      () => this.replaceItem({ ...before, mode, model, updatedAt: new Date(this.now()).toISOString() }),
      async () => itemOf(await this.api.update(itemId, { ...extras, chatId, input: {}, mode })),
      (answer) => this.replaceItem(answer),
      () => this.replaceItem(before),
    );
  }

  remove(itemId: string): Promise<string | null> {
    const index = this.state.items.findIndex((item) => item.id === itemId);
    if (index < 0) return Promise.resolve(null);
    const item = this.state.items[index];
    const chatId = this.state.chatId!;
    return this.write(
      QUEUE_TEXTS.remove,
      () => this.set({ items: this.state.items.filter((i) => i.id !== itemId) }),
      () => this.api.remove(itemId, chatId),
      () => undefined,
      () => {
        const items = [...this.state.items];
        items.splice(Math.min(index, items.length), 0, item);
        this.set({ items });
      },
    );
  }

  /** Drops `draggedId` before or after `targetId`; nothing is sent when the order of that mode stays the same. */
  async move(draggedId: string, targetId: string, place: "before" | "after"): Promise<string | null> {
    const ids = reorderedIds(this.state.items, draggedId, targetId, place);
    if (!ids) return null;
    const mode = this.state.items.find((item) => item.id === draggedId)!.mode;
    const before = this.state.items;
    const chatId = this.state.chatId!;
    const position = new Map(ids.map((id, index) => [id, index]));
    return this.write(
      QUEUE_TEXTS.reorder,
      () => {
        // Shown in the new order at once: the moved mode's items take their new places among themselves.
        const slots = before.map((item) => item.mode === mode);
        const ordered = before.filter((item) => item.mode === mode).sort((a, b) => position.get(a.id)! - position.get(b.id)!);
        let next = 0;
        this.set({ items: before.map((item, index) => (slots[index] ? ordered[next++] : item)) });
      },
      () => this.api.reorder({ chatId, mode, orderedItemIds: ids }),
      (answer) => {
        if (isJsonObject(answer) && Array.isArray(answer.items)) this.set({ items: readQueueItems(answer) });
      },
      () => this.set({ items: before }),
    );
  }

  /** Starts an item now (the agent is idle): it leaves the queue, and `started` runs while it is the shown chat's. */
  start(itemId: string, timeZone: string, started: () => void = () => undefined): Promise<string | null> {
    const chatId = this.state.chatId!;
    const index = this.state.items.findIndex((item) => item.id === itemId);
    if (index < 0) return Promise.resolve(QUEUE_TEXTS.start);
    const item = this.state.items[index];
    return this.write(
      QUEUE_TEXTS.start,
      () => undefined,
      () => this.api.start(itemId, { chatId, timeZone }),
      () => {
        this.set({ items: this.state.items.filter((i) => i.id !== item.id) });
        started();
      },
      () => undefined,
    );
  }
}
