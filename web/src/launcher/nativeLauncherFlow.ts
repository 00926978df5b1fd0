import type { CommandCall, LauncherAction, LauncherSnapshot } from "../native/commands";
import { errorTextOf, invokeNative, listenNative } from "../native/native";
import { snapshotApps, type Catalogue } from "./catalogue";
import type { LauncherNotice } from "./launcherProps";
import { nextRevision } from "../native/revision";
import { fitOptionalText, fitText, SNAPSHOT_TEXT_LIMITS } from "./snapshotTexts";

/** The longest search text the page takes from the panel (the core forwards up to 800 bytes). */
export const MAX_SEARCH_LENGTH = 200;
/** How long the agent chat may take to draw before the agent layout gives up. */
export const AGENT_READY_LIMIT_MS = 90_000;
export const AGENT_TIMEOUT_TEXT = "The agent view took too long to load. Please try again.";

/** One opening of the agent layout: its revision, how to call it off, and the chat's ready callback. */
export interface AgentOpening {
  revision: number;
  cancel: () => void;
  onReady: () => void;
}

/** What the page around the launcher hands it: the session, the page's state and the loaded catalogue. */
export interface LauncherInputs {
  epoch: number;
  workspaceName: string;
  busy: boolean;
  notice: LauncherNotice | null;
  catalogue: { loading: boolean; error: string | null; data: Catalogue | undefined };
  /** Loads the catalogue of the current search afresh. */
  reload: () => Promise<unknown>;
}

/** What the launcher's view draws. */
export interface NativeLauncherState {
  /** The search the panel asked for, trimmed; the view loads its catalogue. */
  search: string;
  /** Why the panel cannot be used; the view shows it on a card in the account layout. */
  fatal: string | null;
  /** The agent chat shown in the main window, and the opening still waiting for it to draw. */
  agentTarget: AgentOpening | null;
  /**
   * Once opened, the chat stays mounted for the whole session, shown or not: unmounting a working chat would
   * stop the agent's task, which only the user (or the end of the session) may do.
   */
  agentMounted: boolean;
  /** The failure of the last action (an open), until the next action. */
  actionError: string | null;
  accountMenuError: string | null;
  /** An open or the agent layout is under way; actions wait for it. */
  launching: boolean;
  completedLaunches: number;
  /** The panel's actions are heard, so snapshots may go to it. */
  listening: boolean;
}

type OpenCommand = "open_fennelwick" | "open_agent_window";

const NO_INPUTS: LauncherInputs = {
  epoch: 0,
  workspaceName: "",
  busy: false,
  notice: null,
  catalogue: { loading: true, error: null, data: undefined },
  reload: () => Promise.resolve(),
};

/**
 * Drives the native launcher panel: pushes the launcher's whole state to the core on every change and runs
 * the actions the panel sends back; without the panel, it asks for the account layout while its card
 * stands. A plain store the view subscribes to; `start()` begins listening to the panel, `dispose()` calls
 * everything off and nothing happens afterwards.
 */
export class NativeLauncherFlow {
  private state: NativeLauncherState = {
    search: "",
    fatal: null,
    agentTarget: null,
    agentMounted: false,
    actionError: null,
    accountMenuError: null,
    launching: false,
    completedLaunches: 0,
    listening: false,
  };
  private inputs: LauncherInputs = NO_INPUTS;
  private readonly listeners = new Set<() => void>();
  private disposed = false;
  private pendingAgent: AgentOpening | null = null;
  // The panel's listener (again after each Try again), and the account layout's while the card stands.
  private stopActions: (() => void) | null = null;
  private stopFatalLayout: (() => void) | null = null;
  private listenGeneration = 0;
  // The snapshot last sent, without its revision: what has not changed is not sent again.
  private pushed: string | null = null;
  private pushQueued = false;
  // The agent layout's request on its way to the core. Snapshots wait for its answer: the core runs commands
  // in any order, and one drawn after the layout's revision but applied before it would make the core refuse
  // the layout as out of date.
  private layoutOnItsWay: Promise<unknown> | null = null;

  getState = (): NativeLauncherState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<NativeLauncherState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
    this.queuePush();
  }

  /** Takes the page's latest inputs; a new session epoch calls off what the last one began. */
  update(inputs: LauncherInputs): void {
    if (this.disposed) return;
    const epochChanged = this.inputs !== NO_INPUTS && inputs.epoch !== this.inputs.epoch;
    this.inputs = inputs;
    if (epochChanged) {
      this.cancelPendingAgent();
      this.set({ launching: false, agentTarget: null });
    } else this.queuePush();
  }

  /** Begins listening to the panel; snapshots go to it from then on. */
  start(): void {
    if (this.disposed) return;
    this.listenToPanel();
  }

  dispose(): void {
    this.disposed = true;
    this.cancelPendingAgent();
    this.stopActions?.();
    this.stopActions = null;
    this.stopFatalLayout?.();
    this.stopFatalLayout = null;
  }

  setAccountMenuError = (text: string): void => this.set({ accountMenuError: text });

  /** The card's Try again: listens to the panel afresh and loads the catalogue again. */
  retry = (): void => {
    if (this.disposed) return;
    this.stopFatalLayout?.();
    this.stopFatalLayout = null;
    this.pushed = null;
    this.set({ listening: false, fatal: null });
    this.listenToPanel();
    // A failure the catalogue cached would fail the next snapshot the same way.
    void this.inputs.reload().catch(() => undefined);
  };

  // The panel.

  private listenToPanel(): void {
    this.stopActions?.();
    this.stopActions = null;
    // A later Try again, or the end of the flow, replaces this listener.
    const generation = ++this.listenGeneration;
    const replaced = () => this.disposed || generation !== this.listenGeneration;
    listenNative("native-launcher-action", (action) => this.onAction(action)).then(
      (stop) => {
        if (replaced()) stop();
        else {
          this.stopActions = stop;
          this.set({ listening: true });
        }
      },
      (failure) => {
        if (!replaced()) this.enterFatal(errorTextOf(failure));
      },
    );
  }

  private onAction(action: LauncherAction): void {
    const { busy, epoch, catalogue } = this.inputs;
    if (this.disposed || busy || this.state.launching || action.sessionEpoch !== epoch) return;
    const findLaunchable = (id: string | null | undefined) =>
      catalogue.loading || catalogue.error || !id ? undefined : this.apps().find((app) => app.id === id && app.launchable);
    switch (action.action) {
      case "search":
        if (typeof action.query === "string" && action.query.length <= MAX_SEARCH_LENGTH) {
          this.set({ search: action.query.trim(), actionError: null });
        }
        return;
      case "refresh":
        this.set({ actionError: null });
        void this.inputs.reload().catch(() => undefined);
        return;
      case "dismiss-notice":
        this.set({ actionError: null, accountMenuError: null });
        this.inputs.notice?.onDismiss();
        return;
      case "launch": {
        const app = findLaunchable(action.fennelwickId);
        if (app) void this.runOpen("open_fennelwick", { fennelwickId: app.id, sessionEpoch: epoch, title: app.name });
        return;
      }
      case "agent": {
        if (action.fennelwickId === undefined || action.fennelwickId === null) {
          void this.openAgentLayout();
          return;
        }
        const app = findLaunchable(action.fennelwickId);
        if (app) void this.runOpen("open_agent_window", { fennelwickId: app.id, title: app.name, sessionEpoch: epoch });
        return;
      }
    }
  }

  private apps() {
    const { loading, error, data } = this.inputs.catalogue;
    return loading || error || !data ? [] : snapshotApps(data);
  }

  private async runOpen<K extends OpenCommand>(...call: CommandCall<K>): Promise<void> {
    const openedEpoch = this.inputs.epoch;
    const current = () => !this.disposed && this.inputs.epoch === openedEpoch;
    this.set({ launching: true, actionError: null });
    try {
      await invokeNative(...call);
    } catch (failure) {
      if (current()) this.set({ actionError: errorTextOf(failure) });
    } finally {
      if (current()) this.set({ launching: false, completedLaunches: this.state.completedLaunches + 1 });
    }
  }

  // The agent chat in the main window's agent layout: the core presents the window once the chat has drawn,
  // and puts the window back behind the panel when the chat fails or takes longer than the limit.
  private async openAgentLayout(): Promise<void> {
    const revision = nextRevision();
    const openedEpoch = this.inputs.epoch;
    let settleReady: (failure: string | null) => void = () => undefined;
    const ready = new Promise<void>((resolve, reject) => {
      settleReady = (failure) => (failure === null ? resolve() : reject(failure));
    });
    const timer = window.setTimeout(() => settleReady(AGENT_TIMEOUT_TEXT), AGENT_READY_LIMIT_MS);
    const opening: AgentOpening = {
      revision,
      cancel: () => {
        window.clearTimeout(timer);
        settleReady(null);
      },
      onReady: () => settleReady(null),
    };
    this.pendingAgent = opening;
    const current = () =>
      !this.disposed && this.pendingAgent === opening && this.inputs.epoch === openedEpoch && !this.inputs.busy;
    const layout = invokeNative("set_launcher_mode", { mode: "agent", revision });
    const onItsWay = layout.then(
      () => undefined,
      () => undefined,
    );
    this.layoutOnItsWay = onItsWay;
    void onItsWay.then(() => {
      if (this.layoutOnItsWay !== onItsWay) return;
      this.layoutOnItsWay = null;
      this.queuePush();
    });
    this.set({ launching: true, actionError: null, agentTarget: opening, agentMounted: true });
    try {
      await Promise.all([layout, ready]);
      if (current()) await invokeNative("launcher_ready", { revision });
    } catch (failure) {
      if (current()) {
        this.set({ agentTarget: null, actionError: errorTextOf(failure) });
        invokeNative("set_launcher_mode", { mode: "expanded", revision: nextRevision() }).catch(() => undefined);
      }
    } finally {
      window.clearTimeout(timer);
      const wasCurrent = current();
      if (this.pendingAgent === opening) {
        this.pendingAgent = null;
        this.set({ launching: false });
      }
      if (wasCurrent) this.set({ completedLaunches: this.state.completedLaunches + 1 });
    }
  }

  // Called off, an opening is forgotten at once, so it neither reports the layout drawn nor shows a failure.
  private cancelPendingAgent(): void {
    const opening = this.pendingAgent;
    this.pendingAgent = null;
    opening?.cancel();
  }

  // The snapshot: every change of what the panel shows goes to the core with a new revision.

  private snapshot(): Omit<LauncherSnapshot, "revision"> {
    const { epoch, workspaceName, busy, notice, catalogue } = this.inputs;
    const { search, launching, completedLaunches, actionError, accountMenuError } = this.state;
    const message = (text: string | null) => fitOptionalText(text, SNAPSHOT_TEXT_LIMITS.message);
    return {
      sessionEpoch: epoch,
      workspaceName: fitText(workspaceName || "Workspace", SNAPSHOT_TEXT_LIMITS.workspaceName),
      query: fitText(search, SNAPSHOT_TEXT_LIMITS.query),
      loading: catalogue.loading,
      busy: busy || launching,
      completedLaunches,
      apps: this.apps().map((app) => ({
        ...app,
        unavailableReason: fitOptionalText(app.unavailableReason, SNAPSHOT_TEXT_LIMITS.unavailableReason),
      })),
      error: message(actionError ?? catalogue.error ?? null),
      notice: message(notice?.message ?? accountMenuError ?? null),
      starredOnly: catalogue.data?.starredOnly ?? false,
    };
  }

  // The changes of one turn go out as one snapshot.
  private queuePush(): void {
    if (this.pushQueued) return;
    this.pushQueued = true;
    queueMicrotask(() => {
      this.pushQueued = false;
      this.push();
    });
  }

  private push(): void {
    if (this.disposed || !this.state.listening || this.state.fatal !== null || this.layoutOnItsWay) return;
    const content = this.snapshot();
    const shown = JSON.stringify(content);
    if (shown === this.pushed) return;
    this.pushed = shown;
    const { sessionEpoch, ...rest } = content;
    const update: LauncherSnapshot = { sessionEpoch, revision: nextRevision(), ...rest };
    invokeNative("sync_native_launcher", { update }).catch((failure) => this.enterFatal(errorTextOf(failure)));
  }

  // Without the panel the main window comes back in its account layout, showing why. A click on the account
  // entry asks for that layout again while the card stands.
  private enterFatal(text: string): void {
    if (this.disposed || this.state.fatal === text) return;
    this.stopFatalLayout?.();
    this.cancelPendingAgent();
    this.set({ fatal: text, agentTarget: null, launching: false });
    let latestRequest = 0;
    let gone = false;
    let stopListening: (() => void) | null = null;
    this.stopFatalLayout = () => {
      gone = true;
      stopListening?.();
    };
    const requestAccountLayout = () => {
      const revision = nextRevision();
      latestRequest = revision;
      void (async () => {
        try {
          await invokeNative("set_launcher_mode", { mode: "account", revision });
          if (!gone && latestRequest === revision) await invokeNative("launcher_ready", { revision });
        } catch {
          // The card shows the failure that matters.
        }
      })();
    };
    requestAccountLayout();
    listenNative("desktop-account-open", requestAccountLayout).then(
      (stop) => {
        if (gone) stop();
        else stopListening = stop;
      },
      () => undefined,
    );
  }
}
