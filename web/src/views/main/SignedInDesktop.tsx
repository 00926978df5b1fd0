import { SWRConfig } from "swr";
import { AccountMenuSync } from "../../account/AccountMenuSync";
import { desktopApiBridge } from "../../bridge/DesktopApiBridge";
import { AssetResolverContext } from "../../kit/AssetResolverContext";
import type { DesktopProfile } from "../../kit/profile";
import { DockLauncher } from "../../launcher/DockLauncher";
import type { LauncherNotice } from "../../launcher/launcherProps";
import { NativeLauncherBridge } from "../../launcher/NativeLauncherBridge";

export interface SignedInDesktopProps {
  profile: DesktopProfile;
  identity: string | null;
  apiBaseUrl: string;
  nativeLauncher: boolean;
  notice: LauncherNotice | null;
  busy: boolean;
  onSignOut: () => void;
  onSwitchWorkspace: (workspaceId: string) => void;
  onError: (text: string) => void;
}

/** The main page's signed-in face: the account menu's sync and the launcher, in a data cache of their own. */
export default function SignedInDesktop(props: SignedInDesktopProps) {
  const { profile, busy, onSignOut, onSwitchWorkspace } = props;
  const Launcher = props.nativeLauncher ? NativeLauncherBridge : DockLauncher;
  return (
    // Each identity gets a fresh data cache, so no cached answer crosses to another account or workspace.
    <SWRConfig key={props.identity ?? ""} value={{ provider: () => new Map() }}>
      <AssetResolverContext.Provider value={desktopApiBridge.resolveAsset}>
        <AccountMenuSync profile={profile} busy={busy} onSwitchWorkspace={onSwitchWorkspace} onSignOut={onSignOut} onError={props.onError} />
        <Launcher
          profile={profile}
          shareOrigin={props.apiBaseUrl}
          notice={props.notice}
          busy={busy}
          onSignOut={onSignOut}
          onSwitchWorkspace={onSwitchWorkspace}
        />
      </AssetResolverContext.Provider>
    </SWRConfig>
  );
}
