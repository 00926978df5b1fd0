import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Typography from "@mui/material/Typography";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import useSWR from "swr";
import { AccountMenuSync } from "../account/AccountMenuSync";
import { AgentWindow } from "../chat/ui/AgentWindow";
import { errorTextOf, invokeNative, listenNative } from "../native/native";
import { DesktopLoadingView } from "../kit/components/DesktopLoadingView";
import type { LauncherProps } from "./launcherProps";
import { catalogueKey, loadCatalogue, snapshotApps, type Catalogue, type LauncherApp } from "./catalogue";
import { nextRevision } from "./revision";
import { fitOptionalText, fitText, SNAPSHOT_TEXT_LIMITS } from "./snapshotTexts";

export const FATAL_HEADING = "Could not open the native launcher";
/** The longest search text the page takes from the panel (the core forwards up to 800 bytes). */
export const MAX_SEARCH_LENGTH = 200;
/** How long the agent chat may take to draw before the agent layout gives up. */
export const AGENT_READY_LIMIT_MS = 90_000;
export const AGENT_TIMEOUT_TEXT = "The agent view took too long to load. Please try again.";

/** One opening of the agent layout: its revision, how to call it off, and the chat's ready callback. */
interface AgentOpening {
  revision: number;
  cancel: () => void;
  onReady: () => void;
}

export interface LauncherAction {
  action: "search" | "launch" | "agent" | "refresh" | "dismiss-notice";
  sessionEpoch: number;
  query?: string | null;
  fennelwickId?: string | null;
}

/** The catalogue of one search, loaded once (no retry after an error, no reload on focus). */
export function useCatalogue(search: string, sessionEpoch: number) {
  return useSWR<Catalogue>(catalogueKey(search), (url: string) => loadCatalogue(url, sessionEpoch), {
    shouldRetryOnError: false,
    revalidateOnFocus: false,
    revalidateOnReconnect: false,
  });
}

/**
 * Drives the native launcher panel: pushes the launcher's whole state to the core on every change and runs
 * the actions the panel sends back. The main window itself stays hidden behind the panel; it shows only
 * the fatal card when the panel cannot be used.
 */
export function NativeLauncherBridge({ profile, shareOrigin, notice, busy, onSignOut, onSwitchWorkspace }: LauncherProps) {
  const epoch = profile.desktopEpoch;
  const [search, setSearch] = useState("");
  const [actionError, setActionError] = useState<string | null>(null);
  const [accountMenuError, setAccountMenuError] = useState<string | null>(null);
  const [fatal, setFatal] = useState<string | null>(null);
  const [launching, setLaunching] = useState(false);
  const [completedLaunches, setCompletedLaunches] = useState(0);
  const [listening, setListening] = useState(false);
  const [retry, setRetry] = useState(0);
  // The agent chat shown in the main window, and the opening still waiting for it to draw.
  const [agentTarget, setAgentTarget] = useState<AgentOpening | null>(null);
  // Once opened, the chat stays mounted for the whole session, shown or not: unmounting a working chat would
  // stop the agent's task, which only the user (or the end of the session) may do.
  const [agentMounted, setAgentMounted] = useState(false);
  const pendingAgent = useRef<AgentOpening | null>(null);
  const launchingNow = useRef(false);
  const mounted = useRef(false);
  const catalogue = useCatalogue(search, epoch);

  // Called off, an opening is forgotten at once, so it neither reports the layout drawn nor shows a failure.
  const cancelPendingAgent = useCallback(() => {
    const opening = pendingAgent.current;
    pendingAgent.current = null;
    opening?.cancel();
  }, []);

  useEffect(() => {
    mounted.current = true;
    launchingNow.current = false;
    setLaunching(false);
    setAgentTarget(null);
    return () => {
      mounted.current = false;
      cancelPendingAgent();
    };
  }, [epoch, cancelPendingAgent]);

  const apps = useMemo<LauncherApp[]>(
    () => (catalogue.isLoading || catalogue.error || !catalogue.data ? [] : snapshotApps(catalogue.data)),
    [catalogue.isLoading, catalogue.error, catalogue.data],
  );

  // The handlers read the latest state at once, not the state of the render that registered them.
  const latest = useRef({ busy, apps, loading: catalogue.isLoading, failed: !!catalogue.error, notice, epoch });
  latest.current = { busy, apps, loading: catalogue.isLoading, failed: !!catalogue.error, notice, epoch };
  const reload = catalogue.mutate;

  const runOpen = useCallback(
    async (command: string, args: Record<string, unknown>) => {
      launchingNow.current = true;
      setLaunching(true);
      setActionError(null);
      const openedEpoch = latest.current.epoch;
      try {
        await invokeNative(command, args);
      } catch (failure) {
        if (mounted.current && latest.current.epoch === openedEpoch) setActionError(errorTextOf(failure));
      } finally {
        if (mounted.current && latest.current.epoch === openedEpoch) {
          launchingNow.current = false;
          setLaunching(false);
          setCompletedLaunches((count) => count + 1);
        }
      }
    },
    [],
  );

  // The agent chat in the main window's agent layout: the core presents the window once the chat has drawn,
  // and puts the window back behind the panel when the chat fails or takes longer than the limit.
  const openAgentLayout = useCallback(async () => {
    const revision = nextRevision();
    const openedEpoch = latest.current.epoch;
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
    pendingAgent.current = opening;
    const current = () =>
      mounted.current && pendingAgent.current === opening && latest.current.epoch === openedEpoch && !latest.current.busy;
    launchingNow.current = true;
    setLaunching(true);
    setActionError(null);
    setAgentTarget(opening);
    setAgentMounted(true);
    try {
      await Promise.all([invokeNative("set_launcher_mode", { mode: "agent", revision }), ready]);
      if (current()) await invokeNative("launcher_ready", { revision });
    } catch (failure) {
      if (current()) {
        setAgentTarget(null);
        setActionError(errorTextOf(failure));
        invokeNative("set_launcher_mode", { mode: "expanded", revision: nextRevision() }).catch(() => undefined);
      }
    } finally {
      window.clearTimeout(timer);
      const wasCurrent = current();
      if (pendingAgent.current === opening) {
        pendingAgent.current = null;
        launchingNow.current = false;
        setLaunching(false);
      }
      if (wasCurrent) setCompletedLaunches((count) => count + 1);
    }
  }, []);

  const onAction = useCallback(
    (action: LauncherAction) => {
      const now = latest.current;
      if (!mounted.current || now.busy || launchingNow.current || action.sessionEpoch !== now.epoch) return;
      const findLaunchable = (id: string | null | undefined) =>
        now.loading || now.failed || !id ? undefined : now.apps.find((app) => app.id === id && app.launchable);
      switch (action.action) {
        case "search":
          if (typeof action.query === "string" && action.query.length <= MAX_SEARCH_LENGTH) {
            setSearch(action.query.trim());
            setActionError(null);
          }
          return;
        case "refresh":
          setActionError(null);
          void reload().catch(() => undefined);
          return;
        case "dismiss-notice":
          setActionError(null);
          setAccountMenuError(null);
          now.notice?.onDismiss();
          return;
        case "launch": {
          const app = findLaunchable(action.fennelwickId);
          if (app) void runOpen("open_fennelwick", { fennelwickId: app.id, sessionEpoch: now.epoch, title: app.name });
          return;
        }
        case "agent": {
          if (action.fennelwickId === undefined || action.fennelwickId === null) {
            void openAgentLayout();
            return;
          }
          const app = findLaunchable(action.fennelwickId);
          if (app) void runOpen("open_agent_window", { fennelwickId: app.id, title: app.name, sessionEpoch: now.epoch });
          return;
        }
      }
    },
    [reload, runOpen, openAgentLayout],
  );

  // The listener, registered again for each retry.
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    setListening(false);
    listenNative<LauncherAction>("native-launcher-action", (payload) => onAction(payload))
      .then((unlisten) => {
        if (gone) unlisten();
        else {
          stop = unlisten;
          setListening(true);
        }
      })
      .catch((failure) => {
        if (!gone) setFatal(errorTextOf(failure));
      });
    return () => {
      gone = true;
      stop?.();
    };
  }, [retry, onAction]);

  // The snapshot: every change of what the panel shows goes to the core with a new revision.
  const catalogueError = catalogue.error ? errorTextOf(catalogue.error) : null;
  useEffect(() => {
    if (!listening || fatal) return;
    const message = (text: string | null) => fitOptionalText(text, SNAPSHOT_TEXT_LIMITS.message);
    const update = {
      sessionEpoch: epoch,
      revision: nextRevision(),
      workspaceName: fitText(profile.workspaceName || "Workspace", SNAPSHOT_TEXT_LIMITS.workspaceName),
      query: fitText(search, SNAPSHOT_TEXT_LIMITS.query),
      loading: catalogue.isLoading,
      busy: busy || launching,
      completedLaunches,
      apps: apps.map((app) => ({ ...app, unavailableReason: fitOptionalText(app.unavailableReason, SNAPSHOT_TEXT_LIMITS.unavailableReason) })),
      error: message(actionError ?? catalogueError ?? null),
      notice: message(notice?.message ?? accountMenuError ?? null),
      starredOnly: catalogue.data?.starredOnly ?? false,
    };
    invokeNative("sync_native_launcher", { update }).catch((failure) => setFatal(errorTextOf(failure)));
  }, [listening, fatal, epoch, profile.workspaceName, search, catalogue.isLoading, busy, launching, completedLaunches, apps, actionError, catalogueError, notice, accountMenuError, catalogue.data?.starredOnly]);

  // Without the panel the main window comes back in its account layout, showing why.
  // A click on the account entry asks for that layout again while the card stands.
  useEffect(() => {
    if (!fatal) return;
    let latestRequest = 0;
    let gone = false;
    cancelPendingAgent();
    setAgentTarget(null);
    launchingNow.current = false;
    setLaunching(false);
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
    let stop: (() => void) | null = null;
    listenNative("desktop-account-open", requestAccountLayout)
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, [fatal, cancelPendingAgent]);

  const accountMenu = (
    <AccountMenuSync profile={profile} busy={busy} onSwitchWorkspace={onSwitchWorkspace} onSignOut={onSignOut} onError={setAccountMenuError} />
  );
  const chatShown = agentTarget !== null && !fatal;
  const chat = agentMounted && (
    <Box role="region" aria-label="Agent" hidden={!chatShown} sx={{ height: "100vh", display: chatShown ? "flex" : "none", flexDirection: "column" }}>
      <AgentWindow
        profile={profile}
        target={null}
        shareOrigin={shareOrigin}
        busy={busy}
        onReady={agentTarget?.onReady}
        opening={agentTarget?.revision}
        focusOnOpen
      />
    </Box>
  );

  if (fatal) {
    return (
      <>
        {accountMenu}
        {chat}
        <Box role="alert" sx={{ m: 3, p: 3, borderRadius: 2, border: "1px solid", borderColor: "divider", display: "flex", flexDirection: "column", gap: 1.5 }}>
          <Typography sx={{ fontWeight: 600 }}>{FATAL_HEADING}</Typography>
          <Typography sx={{ fontSize: 13, overflowWrap: "anywhere" }}>{fatal}</Typography>
          <Button
            variant="outlined"
            sx={{ alignSelf: "flex-start", textTransform: "none" }}
            onClick={() => {
              setListening(false);
              setFatal(null);
              setRetry((count) => count + 1);
              // A failure the catalogue cached would fail the next snapshot the same way.
              void reload().catch(() => undefined);
            }}
          >
            Try again
          </Button>
        </Box>
      </>
    );
  }
  return (
    <>
      {accountMenu}
      {chat}
      {!chatShown && <DesktopLoadingView />}
    </>
  );
}
