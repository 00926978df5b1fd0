import { desktopApiBridge } from "../bridge/DesktopApiBridge";
import { fetchJson } from "../bridge/fetchJson";
import { isJsonObject } from "../kit/json";
import { isDesktopProfile, type DesktopProfile } from "../kit/profile";
import type { CommandCall, EventName, EventPayload } from "../native/commands";
import { errorTextOf, invokeNative, listenNative } from "../native/native";
import { nextRevision } from "../native/revision";
import { desktopConfigOf, type DesktopConfig } from "./desktopConfig";

export const INVALID_ACCOUNT_TEXT = "The account response is invalid. Please sign in again.";
export const SIGN_IN_EXPIRED_TEXT = "Sign-in expired. Please try again.";
export const REFRESH_WARNING_TEXT = "Unable to refresh your account. Reconnect and focus this window to retry.";
const SIGN_IN_FAILED_PREFIX = "Sign-in failed: ";

export const KEEP_ALIVE_MS = 30_000;
export const SIGN_IN_POLL_MS = 1_500;
// A deployment change the configuration shows is announced by the core as soon as the account has moved; a page
// that missed the announcement looks again after this long rather than waiting for ever.
export const CHANGE_ANNOUNCEMENT_WAIT_MS = 10_000;
// The core gives up on a sign-in attempt after this long, so waiting longer cannot succeed.
export const SIGN_IN_LIMIT_MS = 600_000;

/** What the main page shows of the account: the signed-in profile, the deployments, and how far an action got. */
export interface AccountState {
  profile: DesktopProfile | null;
  config: DesktopConfig | null;
  loading: boolean;
  /**
   * The configuration names another selected deployment than the one whose account is shown, and the core has
   * not yet announced the change: the account shown may be the old deployment's, so neither it nor a sign-in
   * screen is shown until the change is announced and loaded.
   */
  switching: boolean;
  pendingSignIn: boolean;
  busy: boolean;
  error: string | null;
  warning: string | null;
  /**
   * The account, workspace and session epoch shown; a new identity gets fresh caches, and the API bridge is
   * enabled for it.
   */
  identity: string | null;
}

export interface AccountFlowOptions {
  /** Called once the browser sign-in has begun, before its wait. */
  onBrowserSignIn?: () => void;
}

/** The deployment commands the sign-in screen runs. */
export type DeploymentCommand = "select_deployment" | "add_deployment" | "remove_deployment";

interface DeploymentChange {
  workspaceId: string | null;
  signIn: boolean;
}

const identityOf = (profile: DesktopProfile | null) =>
  profile ? `${profile.id}:${profile.workspaceId}:${profile.desktopEpoch}` : null;

/** While the sign-in screen shows, the native launcher shows the account face. */
const signInScreenShows = ({ loading, switching, profile, config }: AccountState) =>
  !loading && !switching && (!profile || !config);

/** The key of the deployment a configuration names as selected; null when it names none. */
const selectedKeyOf = (config: DesktopConfig) => config.deployments.find((deployment) => deployment.selected)?.key ?? null;

const layoutKeyOf = (profile: DesktopProfile) => `mireva-desktop:layout:v1:${profile.id}:${profile.workspaceId}`;

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The main page's account: its first load, the browser sign-in and its wait, sign-out, workspace switches,
 * the deployments, the core's account events, the keep-alive, and the launcher's account layout while the
 * sign-in screen shows. A plain store the view subscribes to; `start()` begins following the core, `dispose()`
 * drops the session, and nothing happens afterwards: no late answer changes the state, no command is sent.
 */
export class AccountFlow {
  private state: AccountState = {
    profile: null,
    config: null,
    loading: true,
    switching: false,
    pendingSignIn: false,
    busy: false,
    error: null,
    warning: null,
    identity: null,
  };
  private readonly listeners = new Set<() => void>();
  private readonly options: AccountFlowOptions;

  // Answers of commands arrive after later actions began; these counters let each handler judge whether its
  // answer still belongs to what the page shows now.
  private statusGeneration = 0;
  private layoutGeneration = 0;
  // The account layout: the identity it was last asked for while the sign-in screen shows (undefined while
  // the screen does not show), and whether it is to be asked for again.
  private layoutAskedFor: string | null | undefined = undefined;
  private layoutAskedAgain = false;
  private deploymentChange: DeploymentChange | null = null;
  // The deployment whose account the page shows (the selection of the configuration it was loaded with; undefined
  // before the first), and whether the core announced a change that the next load is for.
  private shownSelection: string | null | undefined = undefined;
  private changeAnnounced = false;
  private stopAnnouncementWait: (() => void) | null = null;
  // The status work that turned the API bridge off until its answer (a workspace switch, a sign-out). Work that
  // supersedes it drops that answer, so a profile it applies turns the bridge back on.
  private bridgeOffBy: number | null = null;
  private keepAliveRunning = false;
  private accountOpenRunning = false;
  // The account opened while a look was out (the first load, or the look of an earlier opening): that look may
  // have been answered before it opened, so it is followed by one more.
  private accountOpenedMeanwhile = false;
  private stopKeepAlive: (() => void) | null = null;
  private followUpQueued = false;
  private disposed = false;
  private readonly stops: Array<() => void> = [];

  constructor(options: AccountFlowOptions = {}) {
    this.options = options;
  }

  getState = (): AccountState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<AccountState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
    this.queueFollowUp();
  }

  showError = (reason: unknown): void => this.set({ error: errorTextOf(reason) });
  dismissError = (): void => this.set({ error: null });
  dismissWarning = (): void => this.set({ warning: null });

  /** Begins following the core: the first load and the account, deployment and configuration events. */
  start(): void {
    void this.load();
    this.listen("desktop-account-open", () => this.accountOpened());
    this.listen("desktop-deployment-changed", (payload) => this.deploymentChanged(payload));
    this.listen("desktop-deployments-updated", () => this.deploymentsUpdated());
  }

  dispose(): void {
    this.disposed = true;
    this.statusGeneration += 1;
    desktopApiBridge.reset();
    for (const stop of this.stops.splice(0)) stop();
    this.stopKeepAlive?.();
    this.stopKeepAlive = null;
    this.stopAnnouncementWait?.();
    this.stopAnnouncementWait = null;
  }

  private listen<E extends EventName>(event: E, handler: (payload: EventPayload<E>) => void): void {
    listenNative(event, handler).then(
      (stop) => (this.disposed ? stop() : this.stops.push(stop)),
      (failure) => !this.disposed && this.showError(failure),
    );
  }

  /**
   * Takes an account answer; throws the invalid-account text for a value that is not a profile after all. A
   * new identity, or any after `renewed` (the action that fetched it disabled the API bridge), enables the
   * bridge for it; so does the same identity once the work that disabled the bridge was superseded, as that
   * work's answer, which would have enabled it, is dropped.
   */
  private applyProfile(next: DesktopProfile | null, { renewed = false } = {}): void {
    if (this.disposed) return;
    if (next !== null && !isDesktopProfile(next)) throw new Error(INVALID_ACCOUNT_TEXT);
    const change: Partial<AccountState> = { profile: next };
    const nextIdentity = identityOf(next);
    if (renewed || nextIdentity !== this.state.identity) {
      this.layoutGeneration += 1;
      this.bridgeFor(next);
      change.identity = nextIdentity;
    } else if (next && this.bridgeOffBy !== null && this.bridgeOffBy !== this.statusGeneration) {
      this.bridgeFor(next);
    }
    if (next) change.pendingSignIn = false;
    this.set(change);
  }

  /** The API bridge enabled for the profile's session, or off without one. */
  private bridgeFor(profile: DesktopProfile | null): void {
    if (profile) desktopApiBridge.reset(true, profile.desktopEpoch);
    else desktopApiBridge.reset();
    this.bridgeOffBy = null;
  }

  /** Turns the API bridge off until the answer of the status work `generation`. */
  private disableBridgeFor(generation: number): void {
    desktopApiBridge.reset();
    this.bridgeOffBy = generation;
  }

  /**
   * Begins the status work of a load, a sign-in start, a sign-out or a workspace switch. The work it
   * supersedes has its answers dropped from now on, so that work's `loading` or `busy` ends here: nothing
   * else would end it.
   */
  private beginStatusWork(change: Partial<AccountState>): number {
    const generation = ++this.statusGeneration;
    this.set({ loading: false, busy: false, ...change });
    return generation;
  }

  load = async (): Promise<void> => {
    if (this.disposed) return;
    const announced = this.changeAnnounced;
    this.changeAnnounced = false;
    const generation = this.beginStatusWork({ loading: true, error: null });
    const status = invokeNative("auth_status");
    const configuration = invokeNative("desktop_config").then((value) => {
      if (generation === this.statusGeneration) this.takeConfig(desktopConfigOf(value), announced);
    });
    const [statusResult, configResult] = await Promise.allSettled([status, configuration]);
    if (generation !== this.statusGeneration) return;
    if (statusResult.status === "rejected") this.showError(statusResult.reason);
    else {
      try {
        this.applyProfile(statusResult.value);
      } catch (failure) {
        this.showError(failure);
      }
    }
    if (configResult.status === "rejected") this.showError(configResult.reason);
    this.set({ loading: false });
  };

  private async pollSignIn(): Promise<void> {
    const generation = this.statusGeneration;
    const began = Date.now();
    const stillWaiting = () => this.state.pendingSignIn && generation === this.statusGeneration;
    while (stillWaiting()) {
      try {
        const answer = await invokeNative("auth_status");
        if (!stillWaiting()) return;
        if (answer !== null) {
          this.applyProfile(answer);
          return;
        }
      } catch (failure) {
        if (!stillWaiting()) return;
        const text = errorTextOf(failure);
        if (text.startsWith(SIGN_IN_FAILED_PREFIX)) {
          this.set({ error: text, pendingSignIn: false });
          return;
        }
        this.set({ error: text });
      }
      if (Date.now() - began > SIGN_IN_LIMIT_MS) {
        this.set({ pendingSignIn: false, error: SIGN_IN_EXPIRED_TEXT });
        return;
      }
      await delay(SIGN_IN_POLL_MS);
    }
  }

  signIn = async (): Promise<void> => {
    if (this.disposed) return;
    const generation = this.beginStatusWork({ error: null, warning: null, busy: true });
    let started = false;
    let failure: unknown = null;
    try {
      await invokeNative("auth_login");
      started = true;
    } catch (refused) {
      failure = refused;
    }
    // A deployment change or sign-out while the browser was being opened belongs to a newer attempt, which
    // owns `busy` now; this attempt's failure is no longer the page's to show.
    if (generation !== this.statusGeneration) return;
    if (!started) {
      this.set({ busy: false, error: errorTextOf(failure) });
      return;
    }
    if (this.disposed) return;
    this.options.onBrowserSignIn?.();
    this.set({ busy: false, pendingSignIn: true });
    void this.pollSignIn();
  };

  signOut = async (): Promise<void> => {
    if (this.disposed) return;
    this.deploymentChange = null;
    const generation = this.beginStatusWork({ busy: true, error: null });
    this.layoutGeneration += 1;
    this.disableBridgeFor(generation);
    const signedIn = this.state.profile;
    try {
      await invokeNative("auth_logout");
    } catch (failure) {
      this.showError(failure);
    }
    if (signedIn) {
      try {
        window.localStorage.removeItem(layoutKeyOf(signedIn));
      } catch {
        // Storage that cannot be reached holds nothing to clean up.
      }
    }
    // Signed out already: the sign-in screen stays, so the layout is asked for again.
    if (!signedIn) this.layoutAskedAgain = true;
    // No profile is left, whatever was applied meanwhile, so no bridge either.
    if (!this.disposed) this.bridgeFor(null);
    this.set({
      identity: null,
      profile: null,
      pendingSignIn: false,
      // Work begun meanwhile (a deployment change's load) owns `busy`.
      busy: generation === this.statusGeneration ? false : this.state.busy,
    });
  };

  switchWorkspace = async (workspaceId: string): Promise<void> => {
    if (this.disposed || this.state.profile?.workspaceId === workspaceId) return;
    const generation = this.beginStatusWork({ busy: true, error: null });
    this.layoutGeneration += 1;
    this.disableBridgeFor(generation);
    try {
      const answer = await invokeNative("switch_workspace", { workspaceId });
      if (generation !== this.statusGeneration) return;
      // The switch disabled the bridge, so the profile enables it again even when its identity did not change.
      this.applyProfile(answer, { renewed: true });
    } catch (failure) {
      if (generation !== this.statusGeneration) return;
      this.showError(failure);
      try {
        const answer = await invokeNative("auth_status");
        if (generation === this.statusGeneration) this.applyProfile(answer, { renewed: true });
      } catch {
        if (generation === this.statusGeneration) this.applyProfile(null, { renewed: true });
      }
    } finally {
      if (generation === this.statusGeneration) this.set({ busy: false });
    }
  };

  runDeploymentCommand = async <K extends DeploymentCommand>(...call: CommandCall<K>): Promise<void> => {
    if (this.disposed) return;
    this.set({ error: null });
    try {
      await invokeNative(...call);
    } catch (failure) {
      this.showError(failure);
    }
  };

  // The core's events.

  private async accountOpened(): Promise<void> {
    if (this.state.loading || this.accountOpenRunning) {
      this.accountOpenedMeanwhile = true;
      return;
    }
    this.accountOpenRunning = true;
    const generation = this.statusGeneration;
    const identity = this.state.identity;
    const current = () => !this.disposed && generation === this.statusGeneration && identity === this.state.identity;
    // Opened on the sign-in screen, the account face is asked for again.
    const opened = () => {
      this.layoutAskedAgain = true;
      this.queueFollowUp();
    };
    try {
      const answer = await invokeNative("auth_status");
      if (current()) {
        try {
          this.applyProfile(answer);
        } catch (failure) {
          this.showError(failure);
        }
        opened();
      }
    } catch (failure) {
      if (current()) {
        this.showError(failure);
        opened();
      }
    } finally {
      this.accountOpenRunning = false;
      this.queueFollowUp();
    }
  }

  private followAccountOpening(): void {
    if (!this.accountOpenedMeanwhile || this.state.loading || this.accountOpenRunning) return;
    this.accountOpenedMeanwhile = false;
    void this.accountOpened();
  }

  private deploymentChanged(payload: unknown): void {
    const change = isJsonObject(payload) ? payload : {};
    this.deploymentChange = {
      workspaceId: typeof change.workspaceId === "string" ? change.workspaceId : null,
      signIn: change.signIn === true,
    };
    this.changeAnnounced = true;
    this.set({ pendingSignIn: false });
    void this.load();
  }

  private async deploymentsUpdated(): Promise<void> {
    const generation = this.statusGeneration;
    try {
      const value = await invokeNative("desktop_config");
      if (!this.disposed && generation === this.statusGeneration) this.takeConfig(desktopConfigOf(value), false);
    } catch (failure) {
      if (!this.disposed) this.showError(failure);
    }
  }

  /**
   * Takes a configuration. One that names another selection than the deployment whose account is shown, outside
   * a load for an announced change, means a change is under way whose announcement is still to come: the page
   * waits for it (`switching`) instead of showing the new deployment with the old one's account.
   */
  private takeConfig(config: DesktopConfig, announced: boolean): void {
    const selection = selectedKeyOf(config);
    const changed = this.shownSelection !== undefined && selection !== this.shownSelection;
    if (changed && !announced) {
      this.set({ config, switching: true });
      this.waitForAnnouncement();
      return;
    }
    this.shownSelection = selection;
    this.stopAnnouncementWait?.();
    this.stopAnnouncementWait = null;
    this.set({ config, switching: false });
  }

  /** Should the announcement never come, the page loads again as if it had. */
  private waitForAnnouncement(): void {
    if (this.stopAnnouncementWait) return;
    const timer = window.setTimeout(() => {
      this.stopAnnouncementWait = null;
      if (this.disposed || !this.state.switching) return;
      this.changeAnnounced = true;
      void this.load();
    }, CHANGE_ANNOUNCEMENT_WAIT_MS);
    this.stopAnnouncementWait = () => window.clearTimeout(timer);
  }

  // What follows a change of state, once the changes of one turn are all in.

  private queueFollowUp(): void {
    if (this.followUpQueued) return;
    this.followUpQueued = true;
    void Promise.resolve().then(() => {
      this.followUpQueued = false;
      if (this.disposed) return;
      this.followAccountLayout();
      this.followAccountOpening();
      this.followDeploymentChange();
      this.keepAlive();
    });
  }

  /**
   * The launcher's account layout while the sign-in screen shows: asked for when the screen appears, for each
   * new identity and when asked again; a request that is no longer current neither finishes nor shows its
   * failure. Asked for in the turn of the change, so the request leaves with the commit that shows the screen.
   */
  private followAccountLayout(): void {
    const shows = signInScreenShows(this.state);
    const identity = this.state.identity;
    const askedAgain = this.layoutAskedAgain;
    this.layoutAskedAgain = false;
    if (!shows) {
      if (this.layoutAskedFor !== undefined) this.layoutGeneration += 1;
      this.layoutAskedFor = undefined;
      return;
    }
    if (this.layoutAskedFor === identity && !askedAgain) return;
    this.layoutAskedFor = identity;
    void this.requestAccountLayout();
  }

  private async requestAccountLayout(): Promise<void> {
    const generation = ++this.layoutGeneration;
    const current = () => !this.disposed && generation === this.layoutGeneration;
    const revision = nextRevision();
    try {
      await invokeNative("set_launcher_mode", { mode: "account", revision });
      if (!current()) return;
      await invokeNative("launcher_ready", { revision });
    } catch (failure) {
      if (current()) this.showError(failure);
    }
  }

  /** After a deployment change: sign in to the new deployment when asked, then move to the linked workspace. */
  private followDeploymentChange(): void {
    const change = this.deploymentChange;
    const { loading, switching, busy, profile, pendingSignIn } = this.state;
    if (!change || loading || switching || busy) return;
    if (!profile) {
      if (change.signIn && !pendingSignIn) {
        change.signIn = false;
        void this.signIn();
      }
      return;
    }
    this.deploymentChange = null;
    const target = change.workspaceId;
    if (!target || target === profile.workspaceId) return;
    const generation = this.statusGeneration;
    fetchJson<unknown>("/api/workspace")
      .then((list) => {
        // A later load (another link) or action has taken over; this link's workspace is no longer wanted.
        if (this.disposed || generation !== this.statusGeneration) return;
        const listed = Array.isArray(list) && list.some((entry) => (entry as { id?: unknown } | null)?.id === target);
        if (listed) void this.switchWorkspace(target);
      })
      .catch(() => {
        // The link's workspace is a convenience; staying in the current one is the fallback.
      });
  }

  /** Keep-alive: a session ended elsewhere shows the sign-in screen without waiting for the next action. */
  private keepAlive(): void {
    const wanted = this.state.profile !== null && !this.state.busy;
    if (wanted === (this.stopKeepAlive !== null)) return;
    if (!wanted) {
      this.stopKeepAlive?.();
      this.stopKeepAlive = null;
      return;
    }
    const check = async () => {
      if (this.keepAliveRunning) return;
      this.keepAliveRunning = true;
      const generation = this.statusGeneration;
      try {
        const answer = await invokeNative("auth_status");
        if (generation === this.statusGeneration) {
          this.applyProfile(answer);
          this.set({ warning: null });
        }
      } catch {
        if (generation === this.statusGeneration) this.set({ warning: REFRESH_WARNING_TEXT });
      } finally {
        this.keepAliveRunning = false;
      }
    };
    const timer = window.setInterval(check, KEEP_ALIVE_MS);
    window.addEventListener("focus", check);
    this.stopKeepAlive = () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", check);
    };
  }
}
