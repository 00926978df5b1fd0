import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import { useCallback, useEffect, useState } from "react";
import { SWRConfig } from "swr";
import { desktopApiBridge } from "../bridge/DesktopApiBridge";
import { installLinkInterceptor } from "../bridge/linkInterceptor";
import { AgentWindow } from "../chat/ui/AgentWindow";
import { AssetResolverContext } from "../kit/AssetResolverContext";
import { type DesktopProfile, DesktopLoadingView, isDesktopProfile, isJsonObject } from "../kit";
import { reportAgentWindowReady } from "../native/agentWindowReady";
import { errorTextOf, invokeNative } from "../native/native";

export const INVALID_SESSION_TEXT = "The agent window response is invalid. Close it and ask again.";

export interface AgentWindowSession {
  profile: DesktopProfile;
  apiBaseUrl: string;
  fennelwick: { id: string; name: string };
}

export function isAgentWindowSession(value: unknown): value is AgentWindowSession {
  if (!isJsonObject(value)) return false;
  const fennelwick = value.fennelwick;
  return (
    isDesktopProfile(value.profile) &&
    typeof value.apiBaseUrl === "string" &&
    isJsonObject(fennelwick) &&
    typeof fennelwick.id === "string" &&
    fennelwick.id !== "" &&
    typeof fennelwick.name === "string"
  );
}

/** Whether the page was loaded for an opening of its window, not reloaded: only an opening takes the focus. */
export function openedNotReloaded(): boolean {
  const navigation = performance.getEntriesByType("navigation")[0];
  return !(navigation && "type" in navigation && navigation.type === "reload");
}

/** The page of an agent window: its session from the core, then the chat bound to its mini-app. */
export function AgentWindowApp() {
  const [session, setSession] = useState<AgentWindowSession | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [linkError, setLinkError] = useState<string | null>(null);
  const [opened] = useState(openedNotReloaded);

  useEffect(() => {
    if (error !== null) reportAgentWindowReady();
  }, [error]);

  const load = useCallback(() => {
    setError(null);
    invokeNative("agent_window_session")
      .then((answer) => {
        if (!isAgentWindowSession(answer)) {
          setError(INVALID_SESSION_TEXT);
          return;
        }
        desktopApiBridge.reset(true, answer.profile.desktopEpoch);
        setSession(answer);
      })
      .catch((failure: unknown) => setError(errorTextOf(failure)));
  }, []);

  useEffect(() => {
    load();
    return () => desktopApiBridge.reset();
  }, [load]);

  useEffect(() => {
    if (!session) return undefined;
    return installLinkInterceptor(session.apiBaseUrl, setLinkError);
  }, [session]);

  if (!session) {
    if (!error) return <DesktopLoadingView />;
    return (
      <Box sx={{ p: 3 }}>
        <Alert severity="error" action={<Button color="inherit" size="small" onClick={load}>Retry</Button>}>
          {error}
        </Alert>
      </Box>
    );
  }
  return (
    <SWRConfig value={{ provider: () => new Map() }}>
      <AssetResolverContext.Provider value={desktopApiBridge.resolveAsset}>
        <Box sx={{ height: "100vh", display: "flex", flexDirection: "column" }}>
          <Box sx={{ flex: 1, minHeight: 0 }}>
            <AgentWindow
              profile={session.profile}
              target={session.fennelwick}
              shareOrigin={session.apiBaseUrl}
              busy={false}
              focusOnOpen={opened}
              onReady={reportAgentWindowReady}
            />
          </Box>
          {linkError && (
            <Alert severity="error" onClose={() => setLinkError(null)} sx={{ m: 1 }}>
              {linkError}
            </Alert>
          )}
        </Box>
      </AssetResolverContext.Provider>
    </SWRConfig>
  );
}
