import { lazy, Suspense, useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore } from "react";
import { AccountFlow } from "../account/accountFlow";
import { installLinkInterceptor } from "../bridge/linkInterceptor";
import { DesktopLoadingView } from "../kit/components/DesktopLoadingView";
import type { LauncherNotice } from "../launcher/launcherProps";
import { SignInScreen } from "./main/SignInScreen";

// The signed-in face (the launchers, the agent chat, the account menu's data) is a module of its own, so the
// sign-in screen's first frame does not wait for script it does not use. It loads once an account is there,
// and ahead of time while a browser sign-in runs.
const loadSignedInDesktop = () => import("./main/SignedInDesktop");

// The texts and timings of the account flow that this view shows.
export {
  CHANGE_ANNOUNCEMENT_WAIT_MS,
  INVALID_ACCOUNT_TEXT,
  KEEP_ALIVE_MS,
  REFRESH_WARNING_TEXT,
  SIGN_IN_EXPIRED_TEXT,
  SIGN_IN_LIMIT_MS,
  SIGN_IN_POLL_MS,
} from "../account/accountFlow";

/** The main window's view: the sign-in screen until an account is signed in, then the launcher. */
export function DesktopApp() {
  const [flow] = useState(() => new AccountFlow({ onBrowserSignIn: () => void loadSignedInDesktop() }));
  // One per mount: a load that failed stays failed in its lazy component, and the error panel's Retry mounts
  // this view afresh, which then loads the module again.
  const [SignedInDesktop] = useState(() => lazy(loadSignedInDesktop));
  const { profile, config, loading, switching, pendingSignIn, busy, error, warning, identity } = useSyncExternalStore(
    flow.subscribe,
    flow.getState,
  );

  // Mount: the first load and the core's events (the flow asks for the launcher's account layout while the
  // sign-in screen shows); going away drops every late answer and the session. A layout effect, so the
  // commands leave with the first commit instead of after the browser's next frame.
  useLayoutEffect(() => {
    flow.start();
    return () => flow.dispose();
  }, [flow]);

  // Links follow the deployment of the configuration shown.
  useEffect(() => {
    if (!config) return;
    return installLinkInterceptor(config.apiBaseUrl, flow.showError);
  }, [flow, config]);

  const notice = useMemo<LauncherNotice | null>(() => {
    if (error) return { message: error, severity: "error", onDismiss: flow.dismissError };
    if (warning) return { message: warning, severity: "warning", onDismiss: flow.dismissWarning };
    return null;
  }, [flow, error, warning]);

  // A deployment change under way shows neither the old deployment's account nor a sign-in screen for the new one.
  if (loading || switching) return <DesktopLoadingView />;

  if (profile && config) {
    return (
      <Suspense fallback={<DesktopLoadingView />}>
        <SignedInDesktop
          profile={profile}
          identity={identity}
          apiBaseUrl={config.apiBaseUrl}
          nativeLauncher={config.nativeLauncher}
          notice={notice}
          busy={busy}
          onSignOut={flow.signOut}
          onSwitchWorkspace={flow.switchWorkspace}
        />
      </Suspense>
    );
  }

  return (
    <SignInScreen
      disabled={loading || busy || !config}
      busy={busy}
      pendingLogin={pendingSignIn}
      canReconnect={!config && !loading}
      error={error}
      warning={error ? null : warning}
      onSignIn={flow.signIn}
      onCancel={flow.signOut}
      onReconnect={flow.load}
      onDismissError={flow.dismissError}
      onDismissWarning={flow.dismissWarning}
      deployments={config?.deployments ?? []}
      canAddDeployments={config?.canAddDeployments ?? false}
      onSelectDeployment={(key) => void flow.runDeploymentCommand("select_deployment", { key })}
      onAddDeployment={() => void flow.runDeploymentCommand("add_deployment")}
      onRemoveDeployment={(key) => void flow.runDeploymentCommand("remove_deployment", { key })}
    />
  );
}
