import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Typography from "@mui/material/Typography";
import { useEffect, useState, useSyncExternalStore } from "react";
import useSWR from "swr";
import { AccountMenuSync } from "../account/AccountMenuSync";
import { AgentWindow } from "../chat/ui/AgentWindow";
import type { LauncherAction } from "../native/commands";
import { errorTextOf } from "../native/native";
import { DesktopLoadingView } from "../kit/components/DesktopLoadingView";
import type { LauncherProps } from "./launcherProps";
import { catalogueKey, loadCatalogue, type Catalogue } from "./catalogue";
import { NativeLauncherFlow } from "./nativeLauncherFlow";

export type { LauncherAction };
export { AGENT_READY_LIMIT_MS, AGENT_TIMEOUT_TEXT, MAX_SEARCH_LENGTH } from "./nativeLauncherFlow";

export const FATAL_HEADING = "Could not open the native launcher";

/** The catalogue of one search, loaded once (no retry after an error, no reload on focus). */
export function useCatalogue(search: string, sessionEpoch: number) {
  return useSWR<Catalogue>(catalogueKey(search), (url: string) => loadCatalogue(url, sessionEpoch), {
    shouldRetryOnError: false,
    revalidateOnFocus: false,
    revalidateOnReconnect: false,
  });
}

/**
 * The native launcher panel's page side: the flow (`NativeLauncherFlow`) drives the panel; the main window
 * itself stays hidden behind it and shows only the agent chat in its agent layout, or the fatal card when the
 * panel cannot be used.
 */
export function NativeLauncherBridge({ profile, shareOrigin, notice, busy, onSignOut, onSwitchWorkspace }: LauncherProps) {
  const [flow] = useState(() => new NativeLauncherFlow());
  const { search, fatal, agentTarget, agentMounted } = useSyncExternalStore(flow.subscribe, flow.getState);
  const catalogue = useCatalogue(search, profile.desktopEpoch);

  // The flow reads the page's latest inputs; declared before the start, so it has them when it starts.
  const epoch = profile.desktopEpoch;
  const workspaceName = profile.workspaceName ?? "";
  const loading = catalogue.isLoading;
  const catalogueError = catalogue.error ? errorTextOf(catalogue.error) : null;
  const data = catalogue.data;
  const reload = catalogue.mutate;
  useEffect(() => {
    flow.update({ epoch, workspaceName, busy, notice, catalogue: { loading, error: catalogueError, data }, reload });
  }, [flow, epoch, workspaceName, busy, notice, loading, catalogueError, data, reload]);

  useEffect(() => {
    flow.start();
    return () => flow.dispose();
  }, [flow]);

  const accountMenu = (
    <AccountMenuSync profile={profile} busy={busy} onSwitchWorkspace={onSwitchWorkspace} onSignOut={onSignOut} onError={flow.setAccountMenuError} />
  );
  const chatShown = agentTarget !== null && !fatal;
  const chat = agentMounted && (
    <Box role="region" aria-label="Agent" hidden={!chatShown} sx={{ height: "100vh", display: chatShown ? "flex" : "none", flexDirection: "column" }}>
      <AgentWindow
        profile={profile}
        target={null}
        shareOrigin={shareOrigin}
        busy={busy}
        hidden={!chatShown}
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
            onClick={flow.retry}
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
