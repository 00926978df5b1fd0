// The contract between the pages and the core: every command with the arguments the core reads and the
// answer it gives, and every event with its payload. The core's command tables (`src/*/…_commands.cpp`,
// their argument structs and bodies) are the other half; `commands.test.ts` holds the names against
// config/commands.json and the events the core emits.
import type { DesktopProfile } from "../kit/profile";

/** A request for the service's API, as the core's proxy reads it. */
export interface ApiRequest {
  method: string;
  path: string;
  body?: unknown;
}

/** What `cloud_request` and `fennelwick_request` answer: the final status, the body as text, the Content-Type value. */
export interface ApiResponse {
  status: number;
  body: string;
  content_type: string;
}

/** What `cloud_asset` answers: the file's bytes in standard Base64 and its Content-Type value. */
export interface AssetResponse {
  data: string;
  content_type: string;
}

/** One server deployment as `desktop_config` lists it. */
export interface DeploymentSummary {
  key: string;
  name: string;
  host: string;
  url: string;
  builtIn: boolean;
  selected: boolean;
}

/** The desktop configuration as `desktop_config` answers it. */
export interface DesktopConfig {
  apiBaseUrl: string;
  nativeLauncher: boolean;
  canAddDeployments: boolean;
  deployments: DeploymentSummary[];
}

export type UpdateState = "idle" | "checking" | "upToDate" | "downloading" | "ready" | "installing" | "failed";

/** The updater's state, in `about_info` and the `desktop-update-status` event; a version only while downloading or ready. */
export interface UpdateStatus {
  state: UpdateState;
  version: string | null;
}

export interface AboutInfo {
  name: string;
  version: string;
  build: string | null;
  updatesEnabled: boolean;
  update: UpdateStatus;
}

/** A hosted window as `list_fennelwick_windows` lists it. */
export interface HostedWindow {
  id: string;
  title: string;
  resourceId: string;
  open: boolean;
}

/** One answer of `check_fennelwick_availability`. */
export interface FennelwickAvailability {
  id: string;
  launchable: boolean;
  unavailableReason: string | null;
}

/** What an agent window's page is bound to. */
export interface AgentWindowSession {
  profile: DesktopProfile;
  apiBaseUrl: string;
  fennelwick: { id: string; name: string };
}

/** What a hosted mini-app's guest page runs. */
export interface FennelwickBootstrap {
  fennelwickId: string;
  buildKey: string;
  runtimeVersion: string;
}

export type LauncherMode = "account" | "collapsed" | "expanded" | "agent";

/** One item of the launcher snapshot. */
export interface LauncherSnapshotApp {
  id: string;
  name: string;
  description: string | null;
  starred: boolean;
  launchable?: boolean;
  unavailableReason: string | null;
}

/** The native launcher panel's whole state, as `sync_native_launcher` takes it. */
export interface LauncherSnapshot {
  sessionEpoch: number;
  revision: number;
  workspaceName: string;
  query: string;
  loading: boolean;
  busy: boolean;
  completedLaunches?: number;
  apps: LauncherSnapshotApp[];
  error: string | null;
  notice: string | null;
  starredOnly: boolean;
}

/** The account section of the application menu, as `sync_account_menu` takes it. */
export interface AccountMenuUpdate {
  sessionEpoch: number;
  revision: number;
  currentWorkspaceId: string;
  workspaces: Array<{ id: string; name: string }>;
  enabled: boolean;
}

type Command<Args, Answer> = { args: Args; answer: Answer };
/** A command that reads no arguments. */
type Bare<Answer> = Command<undefined, Answer>;

/** Every command of the core, by name: what it reads and what it answers (null when it only acts). */
export interface CommandContract {
  desktop_config: Bare<DesktopConfig>;
  set_launcher_mode: Command<{ mode: LauncherMode; revision: number }, null>;
  launcher_ready: Command<{ revision: number }, null>;
  sync_native_launcher: Command<{ update: LauncherSnapshot }, null>;
  /** The signed-in profile with its session epoch, or null when signed out. */
  auth_status: Bare<DesktopProfile | null>;
  auth_login: Bare<null>;
  auth_logout: Bare<null>;
  sync_account_menu: Command<{ update: AccountMenuUpdate }, null>;
  switch_workspace: Command<{ workspaceId: string }, DesktopProfile>;
  cloud_request: Command<{ request: ApiRequest; sessionEpoch: number }, ApiResponse>;
  cloud_asset: Command<{ path: string; sessionEpoch: number }, AssetResponse>;
  open_external: Command<{ url: string }, null>;
  check_fennelwick_availability: Command<{ fennelwickIds: string[]; sessionEpoch: number }, FennelwickAvailability[]>;
  open_fennelwick: Command<{ fennelwickId: string; sessionEpoch: number; title?: string | null }, null>;
  list_fennelwick_windows: Command<{ sessionEpoch: number }, HostedWindow[]>;
  open_agent_window: Command<{ fennelwickId: string; title: string; sessionEpoch: number }, null>;
  agent_window_session: Bare<AgentWindowSession>;
  /** The agent page can take what the person types: the core shows its window with the keyboard. */
  agent_window_ready: Bare<null>;
  select_deployment: Command<{ key: string }, null>;
  add_deployment: Bare<null>;
  remove_deployment: Command<{ key: string }, null>;
  about_info: Bare<AboutInfo>;
  check_for_updates: Bare<null>;
  install_update: Bare<null>;
  fennelwick_bootstrap: Bare<FennelwickBootstrap>;
  fennelwick_request: Command<{ request: ApiRequest }, ApiResponse>;
  fennelwick_ready: Command<{ ready: boolean }, null>;
}

export type CommandName = keyof CommandContract;
export type CommandArgs<K extends CommandName> = CommandContract[K]["args"];
export type CommandAnswer<K extends CommandName> = CommandContract[K]["answer"];
/** The arguments after the command's name: none for a command that reads none, else its object. */
export type CommandArgsParam<K extends CommandName> = CommandArgs<K> extends undefined ? [] : [args: CommandArgs<K>];

/**
 * One command's name followed by its arguments. Distributed over a union of names, so a name that may be either
 * of two commands takes only arguments that are right for the one it turns out to be.
 */
export type CommandCall<K extends CommandName> = K extends CommandName ? [command: K, ...args: CommandArgsParam<K>] : never;

/** A caller of core commands (or of some of them), typed by the contract: `invokeNative`, or a stand-in given to a module. */
export type NativeInvoke<Names extends CommandName = CommandName> = <K extends Names>(...call: CommandCall<K>) => Promise<CommandAnswer<K>>;

/** The command names at run time, for the check against config/commands.json. */
export const COMMAND_NAMES = Object.keys({
  desktop_config: true,
  set_launcher_mode: true,
  launcher_ready: true,
  sync_native_launcher: true,
  auth_status: true,
  auth_login: true,
  auth_logout: true,
  sync_account_menu: true,
  switch_workspace: true,
  cloud_request: true,
  cloud_asset: true,
  open_external: true,
  check_fennelwick_availability: true,
  open_fennelwick: true,
  list_fennelwick_windows: true,
  open_agent_window: true,
  agent_window_session: true,
  agent_window_ready: true,
  select_deployment: true,
  add_deployment: true,
  remove_deployment: true,
  about_info: true,
  check_for_updates: true,
  install_update: true,
  fennelwick_bootstrap: true,
  fennelwick_request: true,
  fennelwick_ready: true,
} satisfies Record<CommandName, true>);

/** An action of the native launcher panel, checked by the core against the snapshot the panel shows. */
export interface LauncherAction {
  action: "search" | "launch" | "agent" | "refresh" | "dismiss-notice";
  sessionEpoch: number;
  query?: string;
  fennelwickId?: string;
}

/** A click in the application menu's account section, or the admin page failing to open. */
export interface AccountMenuEvent {
  action: "logout" | "switch-workspace" | "admin-error";
  sessionEpoch: number;
  workspaceId?: string;
}

/** Every event the core sends a page, by name, with its payload. */
export interface EventContract {
  /** The account entry was chosen (menu, reopen, a late saved account): the main page looks again. */
  "desktop-account-open": null;
  "desktop-update-status": UpdateStatus;
  "desktop-deployment-changed": { workspaceId: string | null; signIn: boolean };
  "desktop-deployments-updated": null;
  "native-launcher-action": LauncherAction;
  "mireva-account-menu": AccountMenuEvent;
}

export type EventName = keyof EventContract;
export type EventPayload<E extends EventName> = EventContract[E];

/** The event names at run time, for the check against the events the core emits. */
export const EVENT_NAMES = Object.keys({
  "desktop-account-open": true,
  "desktop-update-status": true,
  "desktop-deployment-changed": true,
  "desktop-deployments-updated": true,
  "native-launcher-action": true,
  "mireva-account-menu": true,
} satisfies Record<EventName, true>);
