import type { DesktopProfile } from "../kit/profile";

export interface LauncherNotice {
  message: string;
  severity: "error" | "warning";
  onDismiss: () => void;
}

/** The properties the main page hands to whichever launcher it mounts. */
export interface LauncherProps {
  profile: DesktopProfile;
  shareOrigin: string;
  notice: LauncherNotice | null;
  busy: boolean;
  onSignOut: () => void;
  onSwitchWorkspace: (workspaceId: string) => void;
}
