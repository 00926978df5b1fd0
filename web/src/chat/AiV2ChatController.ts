import { DesktopApiError } from "../bridge/fetchJson";
import { isJsonObject } from "../kit/json";
import { browserTimeZone, type ChatApi, isAbort, type WindowContextEntry } from "./chatApi";
import { type ChatNotice, HELD_BACK_TEXTS, notSentText } from "./chatNotice";
import {
  type Block,
  type Checkpoint,
  deriveStatus,
  isBusyStatus,
  isTerminalStatus,
  readSnapshot,
  streamErrorOf,
  type Turn,
} from "./records";
import { parseSkillCommand, SKILL_WITHOUT_ID_TEXT, skillLoadFailedText, skillPrompt } from "./skill";
import { mergeOlderPage, mergeSnapshot } from "./transcript";
import { readTurns, isOptimistic } from "./records";

export const DEFAULT_MODEL = "claude-sonnet-4-6";
export const UNEXPECTED_ERROR_TEXT = "An unexpected error occurred.";
export const POLL_BUSY_MS = 1000;
export const POLL_IDLE_MS = 5000;

export interface ChatState {
  chatId: string | null;
  turns: Turn[];
  hasMoreTurns: boolean;
  tokensBeforeTurns: number;
  checkpoints: Checkpoint[];
  status: string | null;
  input: string;
  model: string;
  chatModel?: string;
  agentId?: string;
  agentLabel: string;
  title: string;
  ownerName?: string;
  createdAt?: string;
  updatedAt?: string;
  loading: boolean;
  submitting: boolean;
  /**
   * A message of the user's is made ready to go (the skill command's prompt is fetched). A new message waits in
   * the composer meanwhile, so that it cannot overtake the one sent before it.
   */
  preparing: boolean;
  cancelRequested: boolean;
  canEdit: boolean;
  canShare: boolean;
  legacyReadOnly: boolean;
  planMode: boolean;
  error: string | null;
  streamError: string | null;
  olderLoading: boolean;
  olderError: string | null;
  /** What the user is told about messages of theirs that did not go as sent; they stay until closed. */
  notices: ChatNotice[];
}

/** The attached files a message took from the composer. */
export interface TakenFiles {
  ids: string[];
  blocks: Block[];
  /** Puts the files back into the composer (a message given back). */
  restore: () => void;
  /** Deletes the uploads that are the message's own, as nothing will send them; answers how many. */
  discard: () => number;
}

/** A message the user sent, out of the composer until it has gone where it was sent or comes back. */
export interface HeldMessage {
  /** The composer's text as the user left it. */
  typed: string;
  files: TakenFiles;
}

/** What the composer holds besides its text (attached files, voice input), as sending sees it. */
export interface ComposerExtras {
  /** Why the message cannot go out (a failed or unreadable file), or null. */
  blockingError(): string | null;
  hasAttachments(): boolean;
  hasReady(): boolean;
  /** An upload runs, or voice input records or transcribes. */
  busy(): boolean;
  voiceBusy(): boolean;
  /** Empties the attachments for a message. */
  take(): TakenFiles;
  /** A switch of chats. */
  reset(): void;
}

/**
 * Where a message goes instead of starting a task, once it passed the send order's checks: the prompt queue.
 * A message that waits (the skill command's expansion) is judged again when it goes, by what holds then.
 */
export interface QueueRoute {
  /** A queued prompt is being edited: the composer's message is its new text, saved as it stands. */
  editing(): boolean;
  /** The agent works and a new message would be queued. */
  queues(): boolean;
  /** The queue accepts a write now. */
  open(): boolean;
  /** Saves the queued prompt being edited with the message, which ends the edit in the composer. */
  saveEdit(content: string, message: HeldMessage, reset: number): void;
  /** Queues a new message. */
  queue(content: string, message: HeldMessage, reset: number): void;
}

/** The skill command's prompt, or why it cannot be had. */
type SkillExpansion = { prompt: string } | { error: string };

const NO_FILES: TakenFiles = { ids: [], blocks: [], restore: () => undefined, discard: () => 0 };

/**
 * One message on its way to the service. The page never stops waiting for it: the core's request goes on
 * whatever the page does, so only its answer tells whether the message arrived (and which chat to stop) or
 * has to come back to the user.
 */
interface Sending {
  /** It makes a new chat. */
  first: boolean;
  /** The user asked to stop while it was on its way: the chat its answer names is stopped then. */
  cancelNoted: boolean;
}

/** What a changed snapshot (or a finished action) asks the surface to load again. */
export interface Refreshes {
  chatList: boolean;
  queue: boolean;
}

/** The fields of a snapshot whose changes decide what is loaded again. */
export interface SnapshotFacts {
  status: string | null;
  label: string;
  updatedAt: string | undefined;
  model: string | undefined;
  agentLabel: string | undefined;
  turnCount: number;
}

/**
 * What to load again after a snapshot moved from `before` (null: the first one) to `after`. The chat list
 * follows what its rows show, while someone looks at it or once the chat is done; the queue follows the
 * agent's progress, since the agent takes queued prompts as it goes.
 */
export function refreshesAfterSnapshot(before: SnapshotFacts | null, after: SnapshotFacts, historyOpen: boolean): Refreshes {
  const moved = (key: keyof SnapshotFacts) => before === null || before[key] !== after[key];
  const terminal = isTerminalStatus(after.status);
  const listChanged = moved("status") || moved("label") || moved("updatedAt") || moved("model") || moved("agentLabel");
  const queueChanged = moved("status") || moved("updatedAt") || moved("turnCount");
  return {
    chatList: listChanged && (historyOpen || terminal),
    queue: queueChanged && (terminal || after.status === "processing" || after.status === "running"),
  };
}

export interface AiV2ChatControllerOptions {
  api: ChatApi;
  chatId: string | null;
  agentId?: string;
  /** The chat context of a mini-app target. */
  context?: { resource: "fennelwick"; resourceId: string };
  /** The window context sent with each message, given the chat id it is sent for. */
  windowContext: (chatId: string | null) => WindowContextEntry[];
  onChatId?: (chatId: string) => void;
  onNewChat?: () => void;
  timeZone?: string;
  now?: () => number;
  extras?: ComposerExtras;
}

function initialState(chatId: string | null, agentId: string | undefined): ChatState {
  return {
    chatId,
    turns: [],
    hasMoreTurns: false,
    tokensBeforeTurns: 0,
    checkpoints: [],
    status: null,
    input: "",
    model: DEFAULT_MODEL,
    agentId,
    agentLabel: "Agent",
    title: chatId ? "Loading chat" : "AI V2",
    loading: chatId !== null,
    submitting: false,
    preparing: false,
    cancelRequested: false,
    canEdit: true,
    canShare: false,
    legacyReadOnly: false,
    planMode: false,
    error: null,
    streamError: null,
    olderLoading: false,
    olderError: null,
    notices: [],
  };
}

export const COMPACT_REFUSALS = {
  noChat: "Start a chat before compacting.",
  attachments: "Remove attachments before compacting.",
  working: "Wait for the current response to finish before compacting.",
  loading: "Wait for the chat to finish loading before compacting.",
  permission: "You do not have permission to compact this chat.",
  voice: "Finish voice input before compacting.",
} as const;

export function isCompactCommand(text: string): boolean {
  const word = text.trim().toLowerCase();
  return word === "/compact" || word === "compact";
}

/**
 * The controller of one `AiV2Chat`, one chat of the agent surface: the transcript kept current by polling the chat's snapshot, and the
 * actions that change it (send, stop, compact). Every asynchronous step remembers the reset counter it began
 * under and drops its result once the user switched chats, so a late answer never reaches another chat.
 */
export class AiV2ChatController {
  private state: ChatState;
  private readonly listeners = new Set<() => void>();
  private readonly options: AiV2ChatControllerOptions;
  private resetCounter = 0;
  private disposed = false;
  private pollController: AbortController | null = null;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private lastSnapshotJson: string | null = null;
  // The message of this chat still on its way; null once it answered or the user switched chats.
  private sending: Sending | null = null;
  private createdOwnChat = false;
  // What the host last gave: a change is judged against these, not against where the session has moved since.
  private hostChatId: string | null;
  private hostAgentId: string | undefined;
  // The service's model ids; null until the list has loaded.
  private modelIds: string[] | null = null;
  private lastFacts: SnapshotFacts | null = null;
  private historyOpen = false;
  // Where a message goes when it is not a new task in the chat, and whether a queued prompt is open for editing.
  private queueRoute: QueueRoute | undefined;
  private readonly refreshListeners = new Set<(refreshes: Refreshes) => void>();
  private noticeCount = 0;

  constructor(options: AiV2ChatControllerOptions) {
    this.options = options;
    this.state = initialState(options.chatId, options.agentId);
    this.hostChatId = options.chatId;
    this.hostAgentId = options.agentId;
  }

  // The store side, for useSyncExternalStore.
  getState = (): ChatState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Listens for what should be loaded again (the chat list, the prompt queue). */
  onRefresh = (listener: (refreshes: Refreshes) => void): (() => void) => {
    this.refreshListeners.add(listener);
    return () => this.refreshListeners.delete(listener);
  };

  private refresh(refreshes: Refreshes): void {
    if (this.disposed || (!refreshes.chatList && !refreshes.queue)) return;
    for (const listener of [...this.refreshListeners]) listener(refreshes);
  }

  /** The chat list changed on the service (a send, an upload, a compaction). */
  refreshChatList(): void {
    this.refresh({ chatList: true, queue: false });
  }

  /** The surface's prompt queue: the send action routes messages through it. */
  setQueueRoute(route: QueueRoute): void {
    this.queueRoute = route;
  }

  /** Whether the history panel is open: a snapshot's change then also reloads the chat list. */
  setHistoryOpen(open: boolean): void {
    this.historyOpen = open;
  }

  private set(change: Partial<ChatState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  private get timeZone(): string {
    return this.options.timeZone ?? browserTimeZone();
  }

  private now(): number {
    return (this.options.now ?? Date.now)();
  }

  /** Begins following the chat given at construction. */
  start(): void {
    if (this.state.chatId) this.restartSubscription();
  }

  setInput(input: string): void {
    this.set({ input });
  }

  // Snapshot subscription.

  private stopSubscription(): void {
    this.pollController?.abort();
    this.pollController = null;
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }

  private restartSubscription(): void {
    this.stopSubscription();
    this.lastSnapshotJson = null;
    this.lastFacts = null;
    if (!this.state.chatId || this.disposed) return;
    void this.poll(this.state.chatId);
  }

  private schedulePoll(chatId: string, delay: number, controller: AbortController): void {
    if (controller.signal.aborted || this.disposed) return;
    this.pollTimer = setTimeout(() => {
      this.pollTimer = null;
      void this.poll(chatId);
    }, delay);
  }

  private async poll(chatId: string): Promise<void> {
    const controller = new AbortController();
    this.pollController = controller;
    const reset = this.resetCounter;
    let raw: unknown;
    try {
      raw = await this.options.api.snapshot(chatId, controller.signal);
    } catch (error) {
      if (controller.signal.aborted || reset !== this.resetCounter || this.disposed || isAbort(error)) return;
      const status = error instanceof DesktopApiError ? error.status : 0;
      if (status === 403 || status === 404) {
        // The chat is gone or no longer visible: the surface becomes a new chat.
        this.stopSubscription();
        this.resetTo(null, this.state.agentId);
        this.options.onNewChat?.();
        return;
      }
      this.set({ loading: false, error: error instanceof Error ? error.message : UNEXPECTED_ERROR_TEXT });
      this.schedulePoll(chatId, POLL_IDLE_MS, controller);
      return;
    }
    if (controller.signal.aborted || reset !== this.resetCounter || this.disposed) return;
    const json = JSON.stringify(raw);
    if (json !== this.lastSnapshotJson) {
      this.lastSnapshotJson = json;
      this.applySnapshot(raw);
    }
    this.schedulePoll(chatId, isBusyStatus(this.state.status) ? POLL_BUSY_MS : POLL_IDLE_MS, controller);
  }

  private applySnapshot(raw: unknown): void {
    const snapshot = readSnapshot(raw);
    if (!snapshot) {
      this.set({ loading: false, error: UNEXPECTED_ERROR_TEXT });
      return;
    }
    const status = deriveStatus(snapshot.status, snapshot.turns);
    const merged = mergeSnapshot(
      { turns: this.state.turns, hasMore: this.state.hasMoreTurns, tokensBefore: this.state.tokensBeforeTurns },
      { turns: snapshot.turns, hasMore: snapshot.hasMoreTurns, tokensBefore: snapshot.tokensBeforeTurns },
    );
    const clearsCancel = status === "cancelling" || isTerminalStatus(status);
    const agentId = snapshot.subagentId ?? this.state.agentId;
    // A chat that opens brings its own model when an agent decides it, or when nothing says the service no
    // longer offers it. Later snapshots leave the model to the user's choice in the picker: a chat an upload
    // made carries the service's default, not what the user picked.
    const list = this.modelIds ?? [];
    const adoptsModel =
      this.state.loading && snapshot.model !== undefined && (agentId !== undefined || list.length === 0 || list.includes(snapshot.model));
    this.set({
      status,
      turns: merged.turns,
      hasMoreTurns: merged.hasMore,
      tokensBeforeTurns: merged.tokensBefore,
      checkpoints: snapshot.compactionCheckpoints,
      canEdit: snapshot.canEdit,
      canShare: snapshot.canAdmin,
      legacyReadOnly: snapshot.legacyReadOnly,
      title: snapshot.label || "AI V2",
      chatModel: snapshot.model,
      model: adoptsModel ? snapshot.model! : this.state.model,
      agentId,
      agentLabel: snapshot.subagentLabel || "Agent",
      ownerName: snapshot.ownerName,
      createdAt: snapshot.createdAt,
      updatedAt: snapshot.updatedAt,
      loading: false,
      streamError: streamErrorOf(status, snapshot.errorMessage),
      cancelRequested: clearsCancel ? false : this.state.cancelRequested,
    });
    const facts: SnapshotFacts = {
      status,
      label: snapshot.label ?? "",
      updatedAt: snapshot.updatedAt,
      model: snapshot.model,
      agentLabel: snapshot.subagentLabel,
      turnCount: snapshot.turns.length,
    };
    const before = this.lastFacts;
    this.lastFacts = facts;
    this.refresh(refreshesAfterSnapshot(before, facts, this.historyOpen));
  }

  // Switching chats.

  /** Resets to another chat (null: a new one): requests in flight stop, their late answers are dropped. */
  resetTo(chatId: string | null, agentId: string | undefined): void {
    this.resetCounter += 1;
    this.stopSubscription();
    // A message on its way goes on: its answer stops the chat it reached when a stop was asked for, or its
    // failure comes back to the user, who has left that chat by then.
    this.sending = null;
    this.createdOwnChat = false;
    this.options.extras?.reset();
    const keep = { input: this.state.input, model: this.state.model, planMode: this.state.planMode, notices: this.state.notices };
    this.state = { ...initialState(chatId, agentId), ...keep };
    this.set({});
    if (chatId) this.restartSubscription();
  }

  /**
   * The host's chat id or agent changed after the first render. The host echoes every chat id this session
   * reports (a chat made by the first message or by an upload, a chat chosen in the history): following the
   * chat the session is already on is no change, and resetting then would drop the attached files.
   */
  hostChanged(chatId: string | null, agentId: string | undefined): void {
    const previousChatId = this.hostChatId;
    const agentChanged = agentId !== this.hostAgentId;
    if (!agentChanged && chatId === previousChatId) return;
    this.hostChatId = chatId;
    this.hostAgentId = agentId;
    if (!agentChanged && chatId === this.state.chatId) return;
    // The host has no chat yet, but this session already runs one it made itself: that chat goes on.
    if (chatId === null && previousChatId === null && this.createdOwnChat) return;
    this.resetTo(chatId, chatId ? undefined : agentId);
  }

  // Sending.

  /** Whether the composer's message can go anywhere now: content, nothing uploading or recording, a chat to write to. */
  private composerReady(): boolean {
    const s = this.state;
    const extras = this.options.extras;
    if (extras?.busy()) return false;
    const hasContent = s.input.trim() !== "" || (extras?.hasReady() ?? false);
    return hasContent && this.writable();
  }

  private writable(): boolean {
    const s = this.state;
    return !s.loading && s.canEdit && !s.legacyReadOnly;
  }

  /**
   * Where the composer's message goes now: the queue (the queue route takes it), a new task in the chat, or nowhere
   * (null: the send action does nothing, or a file blocks the message).
   */
  private destination(): "queue" | "chat" | null {
    if (this.options.extras?.blockingError()) return null;
    if (!this.composerReady()) return null;
    const edit = this.queueRoute?.editing() ?? false;
    // A new message waits for the one still being made ready; an edit saves a prompt already in the queue.
    if (!edit && this.state.preparing) return null;
    return this.destinationNow(this.queueRoute, edit);
  }

  /** Where a message goes by the chat's and the queue's state alone; `edit`: it saves a queued prompt being edited. */
  private destinationNow(route: QueueRoute | undefined, edit: boolean): "queue" | "chat" | null {
    if (route && (edit || route.queues())) return route.open() ? "queue" : null;
    return !this.state.submitting && !isBusyStatus(this.state.status) ? "chat" : null;
  }

  /** Whether the send (or queue, or update) button is enabled. */
  canSend(): boolean {
    return this.destination() !== null;
  }

  /**
   * The composer's send action, in this order: "/compact" runs compaction; a file that failed or that the
   * model cannot read blocks the message with its text; then the message leaves the composer. The text of a
   * queued prompt being edited saves that prompt as it stands (no command runs from it). Otherwise the skill
   * command is expanded (new messages wait meanwhile), and the message goes to the queue while the agent works,
   * else starts a task; one that can go neither way once it is ready comes back with the reason.
   */
  async send(): Promise<void> {
    const route = this.queueRoute;
    const text = this.state.input.trim();
    const editing = route?.editing() ?? false;
    if (!editing && isCompactCommand(text)) return this.compact(text);
    if (this.refusedForFiles() || this.destination() === null) return;
    const reset = this.resetCounter;
    this.set({ error: null });
    // Out of the composer from now on: what the user does while it waits (an edit begun, new text) is not part
    // of it, and the skill's prompt goes where this message was sent.
    const message: HeldMessage = { typed: this.state.input, files: this.options.extras?.take() ?? NO_FILES };
    this.set({ input: "" });
    if (editing) return route!.saveEdit(text, message, reset);

    let content = text;
    const skill = parseSkillCommand(text);
    if (skill) {
      this.set({ preparing: true });
      let expanded: SkillExpansion;
      try {
        expanded = await this.expandSkill(skill.id);
      } finally {
        if (reset === this.resetCounter) this.set({ preparing: false });
      }
      if (reset !== this.resetCounter || this.disposed) return this.returnMessage(message, null, reset);
      if ("error" in expanded) return this.returnMessage(message, expanded.error, reset);
      content = expanded.prompt;
    }
    // Judged again: the skill's wait may have changed where the message can go (the agent finished or began).
    const now = this.queueRoute;
    const destination = this.writable() ? this.destinationNow(now, false) : null;
    if (destination === "queue") now!.queue(content, message, reset);
    else if (destination === "chat") await this.post(content, message, reset);
    else this.returnMessage(message, this.heldBackReason(now), reset);
  }

  /** Why a message that waited cannot go now that it is ready, by what holds now. */
  private heldBackReason(route: QueueRoute | undefined): string {
    const s = this.state;
    if (!this.writable()) return HELD_BACK_TEXTS.readOnly;
    if (s.cancelRequested || s.status === "cancelling") return HELD_BACK_TEXTS.stopping;
    if (route?.queues()) return HELD_BACK_TEXTS.queueBusy;
    return HELD_BACK_TEXTS.busy;
  }

  /**
   * A message that left the composer and could not go where it was sent (`reset`: the chat it was sent in).
   * It goes back into the composer, with the reason shown, when the user is still in that chat and the composer
   * can take it back (`reopen` then restores what it was, an edit); otherwise a notice keeps its text, and its own
   * uploads are deleted, as nothing will send them. `edit`: it saved a queued prompt being edited.
   */
  returnMessage(message: HeldMessage, failure: string | null, reset: number, how: { edit?: boolean; reopen?: () => void } = {}): void {
    if (this.disposed) {
      message.files.discard();
      return;
    }
    const leftChat = reset !== this.resetCounter;
    if (!leftChat && this.composerTakesBack()) {
      message.files.restore();
      this.set({ input: message.typed, ...(failure ? { error: failure } : {}) });
      how.reopen?.();
      return;
    }
    const filesRemoved = message.files.discard() > 0;
    this.notify(notSentText({ edit: how.edit ?? false, leftChat, failure, filesRemoved }), message.typed);
  }

  /**
   * The composer can take back the message it gave away: it is shown (the user may still write here), and the
   * user has begun nothing in it since: no text, no file, no voice input, no queued prompt opened for editing
   * (whose Update would save the message over that prompt).
   */
  private composerTakesBack(): boolean {
    const extras = this.options.extras;
    return (
      this.state.canEdit &&
      !this.state.legacyReadOnly &&
      this.state.input === "" &&
      !(extras?.hasAttachments() ?? false) &&
      !(extras?.voiceBusy() ?? false) &&
      !(this.queueRoute?.editing() ?? false)
    );
  }

  /** Tells the user something about a message of theirs, keeping `kept` (their text) with it. */
  notify(text: string, kept: string | null): void {
    this.noticeCount += 1;
    this.set({ notices: [...this.state.notices, { id: this.noticeCount, text, kept }] });
  }

  closeNotice(id: number): void {
    this.set({ notices: this.state.notices.filter((notice) => notice.id !== id) });
  }

  /** Shows why an attached file keeps the message back (it failed, or the model cannot read it); true then. */
  private refusedForFiles(): boolean {
    const blocking = this.options.extras?.blockingError() ?? null;
    if (blocking) this.set({ error: blocking });
    return blocking !== null;
  }

  private async expandSkill(id: string | null): Promise<SkillExpansion> {
    const promptOf = (value: unknown) =>
      isJsonObject(value) && typeof value.id === "string" && typeof value.slug === "string" && typeof value.name === "string"
        ? skillPrompt({ id: value.id, slug: value.slug, name: value.name })
        : null;
    if (id) {
      let answer: unknown = null;
      try {
        answer = await this.options.api.fennelwick(id);
      } catch (error) {
        console.warn("Could not load the fennelwick for the skill command", error);
      }
      const prompt = promptOf(answer);
      return prompt ? { prompt } : { error: skillLoadFailedText(id) };
    }
    const agentId = this.state.agentId;
    if (agentId) {
      try {
        const answer = await this.options.api.subagent(agentId);
        const linked = isJsonObject(answer) && isJsonObject(answer.subagent) ? answer.subagent.fennelwick : null;
        const prompt = promptOf(linked);
        if (prompt) return { prompt };
      } catch (error) {
        console.warn("Could not load the agent for the skill command", error);
      }
    }
    return { error: SKILL_WITHOUT_ID_TEXT };
  }

  private async post(content: string, message: HeldMessage, reset: number): Promise<void> {
    const before = this.state;
    const lastSequence = before.turns.reduce((max, turn) => Math.max(max, turn.sequence), 0);
    const created = this.now();
    const optimistic: Turn = {
      id: `optimistic-user-${created}`,
      sequence: lastSequence + 1,
      actor: "user",
      status: "completed",
      metadata: { optimistic: true },
      createdAt: new Date(created).toISOString(),
      blocks: [{ id: `optimistic-text-${created}`, sequence: 0, type: "text", body: content } satisfies Block],
    };
    const taken = message.files;
    optimistic.blocks.push(...taken.blocks);
    const sending: Sending = { first: before.chatId === null, cancelNoted: false };
    this.sending = sending;
    // The composer gave the message away when it was sent; what it holds now is the user's next one.
    this.set({ turns: [...before.turns, optimistic], status: "processing", submitting: true });

    const body = {
      ...(before.chatId ? { chatId: before.chatId } : {}),
      input: { content, fileAssetIds: taken.ids },
      model: before.model,
      ...(before.agentId ? { subagentId: before.agentId } : {}),
      ...(this.options.context ? { context: this.options.context } : {}),
      windowContext: this.options.windowContext(before.chatId),
      planMode: before.planMode,
      timeZone: this.timeZone,
    };
    try {
      const answer = await this.options.api.send(body);
      if (this.sending === sending) this.sending = null;
      if (reset !== this.resetCounter || this.disposed) {
        // The user left this chat (or closed the surface) after asking to stop it: stop the chat it started.
        if (sending.cancelNoted) void this.options.api.cancel(answer.chatId).catch(() => undefined);
        return;
      }
      this.set({ submitting: false });
      if (answer.chatId !== this.state.chatId) {
        this.createdOwnChat = true;
        this.set({ chatId: answer.chatId });
        this.restartSubscription();
        this.options.onChatId?.(answer.chatId);
      }
      this.refreshChatList();
      if (sending.cancelNoted) await this.cancelChat(answer.chatId, reset);
    } catch (error) {
      if (this.sending === sending) this.sending = null;
      if (reset === this.resetCounter && !this.disposed) {
        this.set({
          status: before.status,
          submitting: false,
          cancelRequested: false,
          turns: this.state.turns.filter((turn) => turn.id !== optimistic.id),
        });
      }
      this.returnMessage(message, error instanceof Error && error.message ? error.message : UNEXPECTED_ERROR_TEXT, reset);
    }
  }

  // Stopping.

  async cancel(): Promise<void> {
    // A message on its way may start a task only once it arrives: its answer names the chat to stop.
    if (this.sending) {
      this.sending.cancelNoted = true;
      this.set({ cancelRequested: true });
      return;
    }
    const chatId = this.state.chatId;
    if (!chatId) {
      this.set({ status: null, submitting: false });
      return;
    }
    this.set({ cancelRequested: true, error: null });
    await this.cancelChat(chatId, this.resetCounter);
  }

  private async cancelChat(chatId: string, reset: number): Promise<void> {
    try {
      await this.options.api.cancel(chatId);
      if (reset !== this.resetCounter || this.disposed) return;
      this.restartSubscription();
    } catch (error) {
      if (reset !== this.resetCounter || this.disposed) return;
      this.set({ cancelRequested: false, error: error instanceof Error ? error.message : UNEXPECTED_ERROR_TEXT });
    }
  }

  // Compaction.

  /** Why compaction cannot run now, in the order the user should fix things; null when it can. */
  compactRefusal(): string | null {
    const s = this.state;
    const extras = this.options.extras;
    if (!s.chatId) return COMPACT_REFUSALS.noChat;
    if (extras?.hasAttachments()) return COMPACT_REFUSALS.attachments;
    if (isBusyStatus(s.status) || s.submitting || s.preparing) return COMPACT_REFUSALS.working;
    if (s.loading) return COMPACT_REFUSALS.loading;
    if (!s.canEdit || s.legacyReadOnly) return COMPACT_REFUSALS.permission;
    if (extras?.voiceBusy()) return COMPACT_REFUSALS.voice;
    return null;
  }

  private async compact(typed: string): Promise<void> {
    const refusal = this.compactRefusal();
    if (refusal) {
      this.set({ error: refusal });
      return;
    }
    const chatId = this.state.chatId!;
    const reset = this.resetCounter;
    const before = this.state.status;
    this.set({ status: "compacting", input: "", error: null });
    try {
      const answer = await this.options.api.compact(chatId, this.state.model, this.timeZone);
      if (reset !== this.resetCounter || this.disposed) return;
      if (answer.compacting) {
        this.restartSubscription();
        this.refreshChatList();
        if (this.state.cancelRequested) await this.cancelChat(chatId, reset);
      }
      else if (answer.compacted) this.restartSubscription();
      else this.set({ status: "completed" });
    } catch (error) {
      if (reset !== this.resetCounter || this.disposed) return;
      // The command comes back only into a composer the user has not started writing in again.
      const failure = error instanceof Error && error.message ? error.message : "Failed to compact chat.";
      this.set({ status: before, error: failure, ...(this.composerTakesBack() ? { input: typed } : {}) });
    }
  }

  /** Loads the page of turns before the first loaded one. */
  async loadOlder(): Promise<void> {
    const s = this.state;
    const loaded = s.turns.filter((turn) => !isOptimistic(turn));
    if (!s.chatId || !s.hasMoreTurns || s.olderLoading || loaded.length === 0) return;
    const before = Math.min(...loaded.map((turn) => turn.sequence));
    const reset = this.resetCounter;
    this.set({ olderLoading: true, olderError: null });
    try {
      const raw = await this.options.api.olderTurns(s.chatId, before, new AbortController().signal);
      if (reset !== this.resetCounter || this.disposed) return;
      const page = isJsonObject(raw) ? raw : {};
      const merged = mergeOlderPage(
        { turns: this.state.turns, hasMore: this.state.hasMoreTurns, tokensBefore: this.state.tokensBeforeTurns },
        {
          turns: readTurns(page.turns),
          hasMore: page.hasMore === true,
          tokensBefore: typeof page.tokensBefore === "number" && Number.isFinite(page.tokensBefore) ? page.tokensBefore : 0,
        },
      );
      this.set({ turns: merged.turns, hasMoreTurns: merged.hasMore, tokensBeforeTurns: merged.tokensBefore, olderLoading: false });
    } catch (error) {
      if (reset !== this.resetCounter || this.disposed) return;
      this.set({ olderLoading: false, olderError: error instanceof Error && error.message ? error.message : "Failed to load earlier messages." });
    }
  }

  /** An upload's init made the chat: follow it, as the first message would have. */
  adoptChat(chatId: string): void {
    if (this.disposed || this.state.chatId === chatId) return;
    this.createdOwnChat = true;
    this.set({ chatId });
    this.restartSubscription();
    this.options.onChatId?.(chatId);
  }

  /** A failure shown in the chat's banner: an upload, voice input, the queue, the history or the picker. */
  showError(text: string): void {
    this.set({ error: text });
  }

  /** Text from voice input, appended to the composer's as it is. */
  appendInput(text: string): void {
    this.set({ input: this.state.input + text });
  }

  clearError(): void {
    this.set({ error: null });
  }

  // The picker and the plan switch.

  /** Chooses the model; in a new chat that has an agent, the agent goes. */
  setModel(model: string): void {
    const dropAgent = this.state.chatId === null && this.state.agentId !== undefined;
    this.set(dropAgent ? { model, agentId: undefined, agentLabel: "Agent" } : { model });
  }

  /** Chooses an agent for a new chat, with the model it names. */
  setAgent(agent: { id: string; label?: string; model?: string }): void {
    if (this.state.chatId !== null) return;
    this.set({ agentId: agent.id, agentLabel: agent.label || "Agent", ...(agent.model ? { model: agent.model } : {}) });
  }

  setPlanMode(planMode: boolean): void {
    this.set({ planMode });
  }

  /** The model list arrived: without an agent, a current model the list does not hold becomes its first. */
  adoptModelList(ids: string[]): void {
    this.modelIds = ids;
    if (this.state.agentId || ids.length === 0 || ids.includes(this.state.model)) return;
    this.set({ model: ids[0] });
  }

  /** The agent took a queued prompt: the chat works again. */
  markProcessing(): void {
    this.set({ status: "processing" });
    this.restartSubscription();
  }

  /** The surface goes away: a chat that is still working is stopped (a message on its way: by its answer). */
  dispose(cancelOnUnmount: boolean): void {
    if (this.disposed) return;
    if (cancelOnUnmount && this.sending) {
      this.sending.cancelNoted = true;
    } else if (cancelOnUnmount && this.state.chatId && isBusyStatus(this.state.status)) {
      void this.options.api.cancel(this.state.chatId).catch(() => undefined);
    }
    this.stopSubscription();
    this.disposed = true;
    this.listeners.clear();
  }
}
