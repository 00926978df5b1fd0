import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { desktopApiBridge } from "../bridge/DesktopApiBridge";
import { fetchJson } from "../bridge/fetchJson";
import { installLinkInterceptor } from "../bridge/linkInterceptor";
import { isDesktopProfile, type DesktopProfile } from "../kit/profile";
import type { LauncherNotice } from "../launcher/launcherProps";
import { nextRevision } from "../launcher/revision";
import { errorTextOf, invokeNative, listenNative } from "../native/native";
import { DesktopLoadingView } from "../shell/DesktopLoadingView";
import { desktopConfigOf, type DesktopConfig } from "./main/desktopConfig";
import { SignInScreen } from "./main/SignInScreen";

// The signed-in face (the launchers, the agent chat, the account menu's data) is a module of its own, so the
// sign-in screen's first frame does not wait for script it does not use. It loads once an account is there,
// and ahead of time while a browser sign-in runs.
const loadSignedInDesktop = () => import("./main/SignedInDesktop");
const SignedInDesktop = lazy(loadSignedInDesktop);

export const INVALID_ACCOUNT_TEXT = "The account response is invalid. Please sign in again.";
export const SIGN_IN_EXPIRED_TEXT = "Sign-in expired. Please try again.";
export const REFRESH_WARNING_TEXT = "Unable to refresh your account. Reconnect and focus this window to retry.";
const SIGN_IN_FAILED_PREFIX = "Sign-in failed: ";

export const KEEP_ALIVE_MS = 30_000;
export const SIGN_IN_POLL_MS = 1_500;
// The core gives up on a sign-in attempt after this long, so waiting longer cannot succeed.
export const SIGN_IN_LIMIT_MS = 600_000;

interface DeploymentChange {
  workspaceId: string | null;
  signIn: boolean;
}

const identityOf = (profile: DesktopProfile | null) =>
  profile ? `${profile.id}:${profile.workspaceId}:${profile.desktopEpoch}` : null;

const layoutKeyOf = (profile: DesktopProfile) => `mireva-desktop:layout:v1:${profile.id}:${profile.workspaceId}`;

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The main window's view: the sign-in screen until an account is signed in, then the launcher. */
export function DesktopApp() {
  const [profile, setProfileState] = useState<DesktopProfile | null>(null);
  const [config, setConfig] = useState<DesktopConfig | null>(null);
  const [loading, setLoadingState] = useState(true);
  const [pendingSignIn, setPendingState] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [accountOpenCount, setAccountOpenCount] = useState(0);
  const [identity, setIdentity] = useState<string | null>(null);

  // Answers of commands arrive after later actions began; these counters and mirrors let each handler
  // judge whether its answer still belongs to what the page shows now.
  const statusGeneration = useRef(0);
  const layoutGeneration = useRef(0);
  const identityKey = useRef<string | null>(null);
  const deploymentChange = useRef<DeploymentChange | null>(null);
  const profileNow = useRef<DesktopProfile | null>(null);
  const loadingNow = useRef(true);
  const pendingNow = useRef(false);
  const keepAliveRunning = useRef(false);
  const accountOpenRunning = useRef(false);

  const setProfile = (value: DesktopProfile | null) => {
    profileNow.current = value;
    setProfileState(value);
  };
  const setLoading = (value: boolean) => {
    loadingNow.current = value;
    setLoadingState(value);
  };
  const setPending = (value: boolean) => {
    pendingNow.current = value;
    setPendingState(value);
  };
  const showError = (reason: unknown) => setError(errorTextOf(reason));

  /** Takes an account answer; throws the invalid-account text for a value that is not a profile. */
  const applyProfile = useCallback((value: unknown) => {
    if (value !== null && !isDesktopProfile(value)) throw new Error(INVALID_ACCOUNT_TEXT);
    const next = value as DesktopProfile | null;
    const nextIdentity = identityOf(next);
    if (nextIdentity !== identityKey.current) {
      layoutGeneration.current += 1;
      if (next) desktopApiBridge.reset(true, next.desktopEpoch);
      else desktopApiBridge.reset();
      identityKey.current = nextIdentity;
      setIdentity(nextIdentity);
    }
    setProfile(next);
    if (next) setPending(false);
  }, []);

  const load = useCallback(async () => {
    const generation = ++statusGeneration.current;
    setLoading(true);
    setError(null);
    const status = invokeNative("auth_status");
    const configuration = invokeNative("desktop_config").then((value) => {
      if (generation === statusGeneration.current) setConfig(desktopConfigOf(value));
    });
    const [statusResult, configResult] = await Promise.allSettled([status, configuration]);
    if (generation === statusGeneration.current) {
      if (statusResult.status === "rejected") showError(statusResult.reason);
      else {
        try {
          applyProfile(statusResult.value);
        } catch (failure) {
          showError(failure);
        }
      }
      if (configResult.status === "rejected") showError(configResult.reason);
      setLoading(false);
    }
  }, [applyProfile]);

  const pollSignIn = useCallback(async () => {
    const generation = statusGeneration.current;
    const began = Date.now();
    const stillWaiting = () => pendingNow.current && generation === statusGeneration.current;
    while (stillWaiting()) {
      try {
        const answer = await invokeNative("auth_status");
        if (!stillWaiting()) return;
        if (answer !== null) {
          applyProfile(answer);
          return;
        }
      } catch (failure) {
        if (!stillWaiting()) return;
        const text = errorTextOf(failure);
        setError(text);
        if (text.startsWith(SIGN_IN_FAILED_PREFIX)) {
          setPending(false);
          return;
        }
      }
      if (Date.now() - began > SIGN_IN_LIMIT_MS) {
        setPending(false);
        setError(SIGN_IN_EXPIRED_TEXT);
        return;
      }
      await delay(SIGN_IN_POLL_MS);
    }
  }, [applyProfile]);

  const signIn = useCallback(async () => {
    const generation = ++statusGeneration.current;
    setError(null);
    setWarning(null);
    setBusy(true);
    let started = false;
    try {
      await invokeNative("auth_login");
      started = true;
    } catch (failure) {
      showError(failure);
    }
    setBusy(false);
    // A deployment change or sign-out while the browser was being opened belongs to a newer attempt.
    if (!started || generation !== statusGeneration.current) return;
    void loadSignedInDesktop();
    setPending(true);
    void pollSignIn();
  }, [pollSignIn]);

  const signOut = useCallback(async () => {
    deploymentChange.current = null;
    statusGeneration.current += 1;
    layoutGeneration.current += 1;
    setBusy(true);
    setError(null);
    desktopApiBridge.reset();
    const signedIn = profileNow.current;
    try {
      await invokeNative("auth_logout");
    } catch (failure) {
      showError(failure);
    }
    if (signedIn) {
      try {
        window.localStorage.removeItem(layoutKeyOf(signedIn));
      } catch {
        // Storage that cannot be reached holds nothing to clean up.
      }
    }
    identityKey.current = null;
    setIdentity(null);
    setProfile(null);
    setPending(false);
    setBusy(false);
    if (!signedIn) setAccountOpenCount((count) => count + 1);
  }, []);

  const switchWorkspace = useCallback(
    async (workspaceId: string) => {
      if (profileNow.current?.workspaceId === workspaceId) return;
      const generation = ++statusGeneration.current;
      layoutGeneration.current += 1;
      setBusy(true);
      setError(null);
      desktopApiBridge.reset();
      try {
        const answer = await invokeNative("switch_workspace", { workspaceId });
        if (generation !== statusGeneration.current) return;
        // A forgotten identity makes the new profile enable the bridge again even when its identity text
        // did not change.
        identityKey.current = null;
        applyProfile(answer);
      } catch (failure) {
        if (generation !== statusGeneration.current) return;
        showError(failure);
        identityKey.current = null;
        try {
          const answer = await invokeNative("auth_status");
          if (generation === statusGeneration.current) applyProfile(answer);
        } catch {
          if (generation === statusGeneration.current) applyProfile(null);
        }
      } finally {
        if (generation === statusGeneration.current) setBusy(false);
      }
    },
    [applyProfile],
  );

  const runDeploymentCommand = useCallback(async (command: string, args?: Record<string, unknown>) => {
    setError(null);
    try {
      await invokeNative(command, args);
    } catch (failure) {
      showError(failure);
    }
  }, []);

  // Mount: the first load and the core's events; going away drops every late answer and the session. A
  // layout effect, so the commands leave with the first commit instead of after the browser's next frame.
  useLayoutEffect(() => {
    void load();
    const stops: Array<() => void> = [];
    let gone = false;
    const listen = (event: string, handler: (payload: unknown) => void) => {
      listenNative(event, handler).then(
        (stop) => (gone ? stop() : stops.push(stop)),
        (failure) => !gone && showError(failure),
      );
    };

    listen("desktop-account-open", async () => {
      if (loadingNow.current || accountOpenRunning.current) return;
      accountOpenRunning.current = true;
      const generation = statusGeneration.current;
      const key = identityKey.current;
      const current = () => !gone && generation === statusGeneration.current && key === identityKey.current;
      try {
        const answer = await invokeNative("auth_status");
        if (current()) {
          try {
            applyProfile(answer);
          } catch (failure) {
            showError(failure);
          }
          setAccountOpenCount((count) => count + 1);
        }
      } catch (failure) {
        if (current()) {
          showError(failure);
          setAccountOpenCount((count) => count + 1);
        }
      } finally {
        accountOpenRunning.current = false;
      }
    });

    listen("desktop-deployment-changed", (payload) => {
      const change = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};
      deploymentChange.current = {
        workspaceId: typeof change.workspaceId === "string" ? change.workspaceId : null,
        signIn: change.signIn === true,
      };
      setPending(false);
      void load();
    });

    listen("desktop-deployments-updated", async () => {
      const generation = statusGeneration.current;
      try {
        const value = await invokeNative("desktop_config");
        if (!gone && generation === statusGeneration.current) setConfig(desktopConfigOf(value));
      } catch (failure) {
        if (!gone) showError(failure);
      }
    });

    return () => {
      gone = true;
      statusGeneration.current += 1;
      desktopApiBridge.reset();
      for (const stop of stops) stop();
    };
  }, [load, applyProfile]);

  // Links follow the deployment of the configuration shown.
  useEffect(() => {
    if (!config) return;
    return installLinkInterceptor(config.apiBaseUrl, (text) => setError(text));
  }, [config]);

  // The account layout: the native launcher shows the account face while the sign-in screen does. The main
  // window appears only once the core has this request, so it leaves with the commit that shows the screen.
  const signInScreenShows = !loading && (!profile || !config);
  useLayoutEffect(() => {
    if (!signInScreenShows) return;
    const generation = ++layoutGeneration.current;
    const revision = nextRevision();
    void (async () => {
      try {
        await invokeNative("set_launcher_mode", { mode: "account", revision });
        if (generation !== layoutGeneration.current) return;
        await invokeNative("launcher_ready", { revision });
      } catch (failure) {
        if (generation === layoutGeneration.current) showError(failure);
      }
    })();
    return () => {
      layoutGeneration.current += 1;
    };
  }, [signInScreenShows, identity, accountOpenCount]);

  // After a deployment change: sign in to the new deployment when asked, then move to the linked workspace.
  useEffect(() => {
    const change = deploymentChange.current;
    if (!change || loading || busy) return;
    if (!profile) {
      if (change.signIn && !pendingSignIn) {
        change.signIn = false;
        void signIn();
      }
      return;
    }
    deploymentChange.current = null;
    const target = change.workspaceId;
    if (!target || target === profile.workspaceId) return;
    fetchJson<unknown>("/api/workspace")
      .then((list) => {
        const listed = Array.isArray(list) && list.some((entry) => (entry as { id?: unknown } | null)?.id === target);
        if (listed) void switchWorkspace(target);
      })
      .catch(() => {
        // The link's workspace is a convenience; staying in the current one is the fallback.
      });
  }, [loading, busy, profile, pendingSignIn, signIn, switchWorkspace]);

  // Keep-alive: a session ended elsewhere shows the sign-in screen without waiting for the next action.
  const signedIn = profile !== null;
  useEffect(() => {
    if (!signedIn || busy) return;
    const check = async () => {
      if (keepAliveRunning.current) return;
      keepAliveRunning.current = true;
      const generation = statusGeneration.current;
      try {
        const answer = await invokeNative("auth_status");
        if (generation === statusGeneration.current) {
          applyProfile(answer);
          setWarning(null);
        }
      } catch {
        if (generation === statusGeneration.current) setWarning(REFRESH_WARNING_TEXT);
      } finally {
        keepAliveRunning.current = false;
      }
    };
    const timer = window.setInterval(check, KEEP_ALIVE_MS);
    window.addEventListener("focus", check);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", check);
    };
  }, [signedIn, busy, applyProfile]);

  const notice = useMemo<LauncherNotice | null>(() => {
    if (error) return { message: error, severity: "error", onDismiss: () => setError(null) };
    if (warning) return { message: warning, severity: "warning", onDismiss: () => setWarning(null) };
    return null;
  }, [error, warning]);

  if (loading) return <DesktopLoadingView />;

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
          onSignOut={signOut}
          onSwitchWorkspace={switchWorkspace}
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
      onSignIn={signIn}
      onCancel={signOut}
      onReconnect={load}
      onDismissError={() => setError(null)}
      onDismissWarning={() => setWarning(null)}
      deployments={config?.deployments ?? []}
      canAddDeployments={config?.canAddDeployments ?? false}
      onSelectDeployment={(key) => void runDeploymentCommand("select_deployment", { key })}
      onAddDeployment={() => void runDeploymentCommand("add_deployment")}
      onRemoveDeployment={(key) => void runDeploymentCommand("remove_deployment", { key })}
    />
  );
}
