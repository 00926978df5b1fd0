import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Typography from "@mui/material/Typography";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { HostedWindow } from "../../native/commands";
import { fetchJson } from "../../bridge/fetchJson";
import { type DesktopProfile, DesktopLoadingView, desktopTokens } from "../../kit";
import { errorTextOf, invokeNative } from "../../native/native";
import { type ChatApi, fetchChatApi, type WindowContextEntry } from "../chatApi";
import { isJsonObject } from "../../kit/json";
import { AiV2Chat } from "./AiV2Chat";

export const AGENTS_INVALID_TEXT = "Could not load Fennelwick agents.";
export const MULTIPLE_AGENTS_TEXT = "This Fennelwick has multiple linked agents. Choose an agent in Mireva.";
export const NO_LINKED_AGENT_TEXT = "No linked agent. Mireva will use this Fennelwick as context.";
export const WINDOW_LIST_INTERVAL_MS = 2000;
const GENERAL_AGENT_KEY = "mireva";

export interface ChatTarget {
  id: string;
  name: string;
}

export interface AgentWindowProps {
  profile: DesktopProfile;
  target: ChatTarget | null;
  shareOrigin: string;
  busy: boolean;
  /** Called once per callback given, on the next turn of the event loop, when the surface is ready or failed. */
  onReady?: () => void;
  /** Changes each time the host shows the surface again (the main window's agent layout). */
  opening?: unknown;
  /** The surface is opened for the user: the caret goes to its message field (see `AiV2Chat`). */
  focusOnOpen?: boolean;
  /** The host does not show the surface now (the main window's chat outside its agent layout). */
  hidden?: boolean;
  api?: ChatApi;
}

/** The agent linked to the mini-app: none, one, or a failure when several claim it. */
export function linkedAgentOf(answer: unknown, fennelwickId: string): { agentId: string | null } | { error: string } {
  if (!isJsonObject(answer) || answer.success !== true || !Array.isArray(answer.subagents)) return { error: AGENTS_INVALID_TEXT };
  const linked = answer.subagents.filter((agent) => isJsonObject(agent) && agent.fennelwickId === fennelwickId && typeof agent.id === "string");
  if (linked.length > 1) return { error: MULTIPLE_AGENTS_TEXT };
  return { agentId: linked.length === 1 ? ((linked[0] as { id: string }).id) : null };
}

function followVisibility(changed: () => void): () => void {
  document.addEventListener("visibilitychange", changed);
  return () => document.removeEventListener("visibilitychange", changed);
}

/** Whether the page is on screen: the page of a hidden or minimised window is not. */
function usePageVisible(): boolean {
  return useSyncExternalStore(followVisibility, () => document.visibilityState !== "hidden");
}

// Chat ids per account, workspace and target, for as long as the page lives; never stored anywhere.
const rememberedChats = new Map<string, string>();

/** The chat surface bound to one mini-app (or to the general agent) with its window context. */
export function AgentWindow({ profile, target, shareOrigin, busy, onReady, opening, focusOnOpen, hidden = false, api = fetchChatApi }: AgentWindowProps) {
  const key = target?.id ?? GENERAL_AGENT_KEY;
  // A chat of one account or workspace is never offered to another.
  const memoryKey = `${profile.id}\n${profile.workspaceId}\n${key}`;
  const [attempt, setAttempt] = useState(0);
  const [windows, setWindows] = useState<HostedWindow[] | null>(null);
  const [agents, setAgents] = useState<{ agentId: string | null } | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [chatId, setChatId] = useState<string | null>(() => rememberedChats.get(memoryKey) ?? null);
  // Once the chat has been shown it stays mounted while the page is busy or a later list load fails: taking
  // it down would stop the agent's task.
  const shown = useRef(false);

  useEffect(() => {
    if (busy || !target) return undefined;
    let live = true;
    fetchJson("/api/subagents")
      .then((answer) => {
        if (!live) return;
        const linked = linkedAgentOf(answer, target.id);
        if ("error" in linked) {
          if (!shown.current) setFailure(linked.error);
          else console.warn("The mini-app's agents could not be read again", linked.error);
        } else {
          // The same agent keeps the same object, so the chat sees no change of agent.
          setAgents((before) => (before?.agentId === linked.agentId ? before : linked));
        }
      })
      .catch((error: unknown) => {
        if (!live) return;
        if (!shown.current) setFailure(errorTextOf(error));
        else console.warn("The mini-app's agents could not be loaded again", error);
      });
    return () => {
      live = false;
    };
  }, [busy, target, attempt]);

  // The window list only goes with the messages the user sends, so it is followed while the surface is on
  // screen: the first list is read in any case (the surface is ready only with one), and the list is read
  // afresh each time the surface shows again.
  const onScreen = usePageVisible() && !hidden;
  useEffect(() => {
    if (busy || (!onScreen && shown.current)) return undefined;
    let live = true;
    const load = () =>
      invokeNative("list_fennelwick_windows", { sessionEpoch: profile.desktopEpoch })
        .then((list) => live && setWindows(Array.isArray(list) ? list : []))
        .catch((error: unknown) => {
          if (!live) return;
          // Before the chat shows, a failure is the surface's; afterwards the last list stands until the next poll.
          if (!shown.current) setFailure(errorTextOf(error));
          else console.warn("The window list could not be refreshed", error);
        });
    void load();
    const timer = onScreen ? setInterval(() => void load(), WINDOW_LIST_INTERVAL_MS) : undefined;
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [busy, profile.desktopEpoch, attempt, onScreen]);

  const loaded = windows !== null && (!target || agents !== null) && failure === null;
  if (loaded && !busy) shown.current = true;
  const ready = shown.current && failure === null;
  const reportedTo = useRef<(() => void) | undefined>(undefined);
  useEffect(() => {
    if (!(ready || failure !== null) || !onReady || reportedTo.current === onReady) return;
    reportedTo.current = onReady;
    // On the next turn of the event loop: the host may change its own state in answer.
    setTimeout(() => onReady(), 0);
  }, [ready, failure, onReady]);

  const windowsRef = useRef(windows);
  windowsRef.current = windows;
  const windowContext = useCallback(
    (current: string | null): WindowContextEntry[] => [
      ...(windowsRef.current ?? []).map((w) => ({
        kind: "fennelwick" as const,
        title: w.title,
        resourceId: w.resourceId,
        open: w.open,
        workspace: 1 as const,
      })),
      { kind: "mireva-chat", title: target ? `${target.name} agent` : "Mireva", resourceId: current, open: true, workspace: 1 },
    ],
    [target],
  );

  if (failure) {
    return (
      <Box sx={{ p: 3 }}>
        <Alert severity="error" action={<Button color="inherit" size="small" onClick={() => { setFailure(null); setAttempt((n) => n + 1); }}>Retry</Button>}>
          {failure}
        </Alert>
      </Box>
    );
  }
  if (!shown.current) return <DesktopLoadingView />;
  const agentId = agents?.agentId ?? undefined;
  return (
    <Box sx={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      {target && !agentId && (
        <Typography sx={{ fontSize: 12, color: desktopTokens.text.muted, px: 2, pt: 1 }}>{NO_LINKED_AGENT_TEXT}</Typography>
      )}
      <Box sx={{ flex: 1, minHeight: 0 }}>
        <AiV2Chat
          key={key}
          api={api}
          chatId={chatId}
          agentId={agentId}
          context={target ? { resource: "fennelwick", resourceId: target.id } : undefined}
          windowContext={windowContext}
          cancelOnUnmount
          shareOrigin={shareOrigin}
          greetingName={profile.fullName || profile.username}
          opening={opening}
          focusOnOpen={focusOnOpen}
          onChatId={(id) => {
            rememberedChats.set(memoryKey, id);
            setChatId(id);
          }}
          onNewChat={() => {
            rememberedChats.delete(memoryKey);
            setChatId(null);
          }}
        />
      </Box>
    </Box>
  );
}
