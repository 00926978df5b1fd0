import { SWRConfig } from "swr";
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
}

/** The main page's signed-in face: the launcher (which keeps the account menu in step), in a data cache of its own. */
export default function SignedInDesktop(props: SignedInDesktopProps) {
  const { profile, busy, onSignOut, onSwitchWorkspace } = props;
  const Launcher = props.nativeLauncher ? NativeLauncherBridge : DockLauncher;
  return (
    // Each identity (and deployment) gets a fresh data cache, so no cached answer crosses to another account,
    // workspace or deployment.
    <SWRConfig key={`${props.identity ?? ""}@${props.apiBaseUrl}`} value={{ provider: () => new Map() }}>
      <AssetResolverContext.Provider value={desktopApiBridge.resolveAsset}>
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
