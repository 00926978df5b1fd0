import AddComment from "@mui/icons-material/AddComment";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Chip from "@mui/material/Chip";
import IconButton from "@mui/material/IconButton";
import Skeleton from "@mui/material/Skeleton";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { desktopTokens } from "../../kit";
import type { ChatApi, WindowContextEntry } from "../chatApi";
import type { PromptQueueApi } from "../queue/promptQueue";
import { AttachmentChips } from "../attachments/AttachmentChips";
import { ComposerAddOns } from "../attachments/ComposerAddOns";
import { ComposerTools } from "../attachments/ComposerTools";
import { useModelFacts } from "../attachments/modelCapabilities";
import type { UploadApi } from "../attachments/uploadApi";
import { AiV2ChatController } from "../AiV2ChatController";
import type { Transcribe } from "../voice/transcribeApi";
import { formatClock } from "../format";
import { isBusyStatus, type Turn } from "../records";
import { useAgentLabels } from "../picker/usePickerData";
import { useChatExtras } from "./ChatExtras";
import { ChatNotices } from "./ChatNotices";
import { Composer } from "./Composer";
import { Transcript } from "./Transcript";

export const LEGACY_TOOLTIP = "This legacy chat can't be continued. Start a new chat to keep going.";

export interface AiV2ChatProps {
  api: ChatApi;
  chatId: string | null;
  agentId?: string;
  context?: { resource: "fennelwick"; resourceId: string };
  windowContext: (chatId: string | null) => WindowContextEntry[];
  cancelOnUnmount?: boolean;
  greetingName?: string;
  onChatId?: (chatId: string) => void;
  onNewChat?: () => void;
  /** Where share links point: the API base URL given to the surface, else the page's origin. */
  shareOrigin?: string;
  queueApi?: PromptQueueApi;
  uploadApi?: UploadApi;
  transcribe?: Transcribe;
  /** Changes each time the host shows the chat again: a model list that failed is asked for again. */
  opening?: unknown;
  /**
   * The host opened the chat for the user (and, with `opening`, each time it shows it again): the caret goes to the
   * message field as soon as the field takes it, so what the user types at once lands there.
   */
  focusOnOpen?: boolean;
}

/** Whether the chat holds anything worth showing: a turn that is not a system, cancelled or failed one. */
export function hasMeaningfulTurns(turns: Turn[]): boolean {
  return turns.some((turn) => turn.actor !== "system" && turn.status !== "cancelled" && turn.status !== "failed");
}

/** Whether a read-only chat has nothing to show: no turn but system ones (which are never shown). */
function showsNoTurn(turns: Turn[]): boolean {
  return turns.every((turn) => turn.actor === "system");
}

export function greetingOf(name: string | undefined): string {
  const first = name?.trim().split(/\s+/)[0];
  return first ? `What would you like to do today ${first}?` : "What would you like to do today?";
}

function statusLabel(status: string | null): string {
  if (!status) return "Unknown";
  if (status === "cancelling") return "Stopping";
  const spaced = status.replace(/_/g, " ");
  return spaced[0].toUpperCase() + spaced.slice(1);
}

/** The chat surface: header, transcript, errors and the composer, over one `AiV2ChatController`. */
export function AiV2Chat(props: AiV2ChatProps) {
  const field = useRef<HTMLTextAreaElement | null>(null);
  const [addOns] = useState(
    () =>
      new ComposerAddOns({
        uploadApi: props.uploadApi,
        transcribe: props.transcribe,
        context: props.context,
        focusField: () => field.current?.focus(),
      }),
  );
  const [session] = useState(
    () =>
      new AiV2ChatController({
        extras: addOns,
        api: props.api,
        chatId: props.chatId,
        agentId: props.agentId,
        context: props.context,
        windowContext: (chatId) => latest.current.windowContext(chatId),
        onChatId: (chatId) => latest.current.onChatId?.(chatId),
        onNewChat: () => latest.current.onNewChat?.(),
      }),
  );
  const latest = useRef(props);
  latest.current = props;
  const state = useSyncExternalStore(session.subscribe, session.getState);
  const attachments = useSyncExternalStore(addOns.tray.subscribe, addOns.tray.getItems);
  const voice = useSyncExternalStore(addOns.voice.subscribe, addOns.voice.getState);
  const facts = useModelFacts(state.model, state.agentId, props.opening);
  addOns.facts = facts;
  const agentLabels = useAgentLabels(state.turns);
  const first = useRef(true);

  // The caret goes to the message field once per opening, as soon as the field is there and enabled (a chat that
  // is still loading keeps it disabled), unless the user has put the focus somewhere else on the page since the
  // opening. What had the focus at the opening is kept to tell.
  const caretWanted = useRef<{ focusedAtOpening: Element | null } | null>(null);
  useEffect(() => {
    if (props.focusOnOpen) caretWanted.current = { focusedAtOpening: document.activeElement };
  }, [props.focusOnOpen, props.opening]);
  useEffect(() => {
    const element = field.current;
    const wanted = caretWanted.current;
    if (!wanted || !element || element.disabled) return;
    caretWanted.current = null;
    const active = document.activeElement;
    if (active === null || active === document.body || active === wanted.focusedAtOpening) element.focus();
  });

  useEffect(() => {
    addOns.bind(session);
    session.start();
    return () => {
      addOns.dispose();
      session.dispose(latest.current.cancelOnUnmount ?? true);
    };
  }, [session, addOns]);

  useEffect(() => addOns.tray.recheck(facts?.capabilities ?? null), [addOns, facts]);

  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    session.hostChanged(props.chatId, props.agentId);
  }, [session, props.chatId, props.agentId]);

  const busy = isBusyStatus(state.status);
  const cancelling = state.status === "cancelling" || state.cancelRequested;
  const readOnly = !state.canEdit || state.legacyReadOnly;
  const empty = !hasMeaningfulTurns(state.turns);
  const startNewChat = () => {
    session.resetTo(null, state.agentId);
    props.onNewChat?.();
  };
  const extras = useChatExtras({
    session,
    state,
    context: props.context,
    windowContext: (chatId) => latest.current.windowContext(chatId),
    shareOrigin: props.shareOrigin ?? window.location.origin,
    queueApi: props.queueApi,
    attachments: addOns,
    onChatChosen: (chatId) => {
      session.resetTo(chatId, undefined);
      props.onChatId?.(chatId);
    },
    onNewChat: startNewChat,
  });
  addOns.gate = {
    canEdit: state.canEdit && !state.legacyReadOnly && !state.loading,
    idleOrQueueing: (!busy && !state.submitting) || extras.composer.canQueue,
  };
  const processingLabel = cancelling ? "Stopping" : state.status === "compacting" ? "Compacting" : undefined;

  return (
    <Box sx={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, px: 2, py: 1, borderBottom: `1px solid ${desktopTokens.border.subtle}` }}>
        <Typography noWrap sx={{ fontSize: 14, fontWeight: 600, flex: 1 }} data-testid="chat-title">
          {state.title}
        </Typography>
        {state.legacyReadOnly && (
          <Tooltip title={LEGACY_TOOLTIP}>
            <Chip size="small" label="Legacy Chat" />
          </Tooltip>
        )}
        {extras.header}
        <Tooltip title="New chat">
          <IconButton size="small" aria-label="New chat" onClick={startNewChat}>
            <AddComment fontSize="small" />
          </IconButton>
        </Tooltip>
      </Box>

      <Box sx={{ position: "relative", flex: 1, minHeight: 0, display: "flex", flexDirection: "column" }}>
      {state.loading ? (
        <Box sx={{ flex: 1, p: 2 }} data-testid="chat-loading">
          <Skeleton variant="rounded" height={40} sx={{ mb: 1.5, ml: "30%" }} />
          <Skeleton variant="rounded" height={80} sx={{ mb: 1.5 }} />
          <Skeleton variant="rounded" height={40} sx={{ ml: "30%" }} />
        </Box>
      ) : readOnly ? (
        <ReadOnlyFacts state={state} />
      ) : empty && !busy ? (
        <Box sx={{ flex: 1, display: "flex", alignItems: "center", justifyContent: "center", p: 3 }}>
          <Typography sx={{ fontSize: 18, color: desktopTokens.text.secondary, textAlign: "center" }}>{greetingOf(props.greetingName)}</Typography>
        </Box>
      ) : null}

      {!state.loading && (readOnly ? !showsNoTurn(state.turns) : !empty || busy) && (
        <Transcript
          turns={state.turns}
          checkpoints={state.checkpoints}
          hasMoreTurns={state.hasMoreTurns}
          tokensBeforeTurns={state.tokensBeforeTurns}
          olderLoading={state.olderLoading}
          olderError={state.olderError}
          onLoadOlder={() => void session.loadOlder()}
          busy={busy}
          cancelling={cancelling}
          processingLabel={processingLabel}
          agentLabel={state.agentLabel}
          agentLabels={agentLabels}
        />
      )}

      {(state.error || state.streamError) && (
        <Alert severity="error" onClose={() => session.clearError()} sx={{ mx: 2, my: 0.5 }} data-testid="chat-error">
          {state.error ?? state.streamError}
        </Alert>
      )}
      <ChatNotices notices={state.notices} onClose={(id) => session.closeNotice(id)} />
      {!readOnly && (
        <Composer
          value={state.input}
          onChange={(value) => session.setInput(value)}
          onSend={extras.composer.onSend}
          onStop={() => void session.cancel()}
          canSend={extras.composer.canSend}
          canQueue={extras.composer.canQueue}
          editingQueued={extras.composer.editingQueued}
          above={extras.composer.above}
          tools={extras.composer.tools}
          working={busy || state.submitting}
          cancelling={cancelling}
          canEdit={state.canEdit}
          planMode={state.planMode}
          transcribing={voice.transcribing}
          fieldRef={field}
          onFiles={(files) => addOns.addFiles(files)}
          attachments={<AttachmentChips items={attachments} onRemove={(key) => addOns.tray.remove(key)} />}
          fieldTools={
            <ComposerTools
              addOns={addOns}
              canEdit={state.canEdit && !state.loading}
              idle={!busy && !state.submitting}
              recording={voice.recording}
              transcribing={voice.transcribing}
              factsKey={facts ? `${facts.label}` : ""}
            />
          }
        />
      )}
      {extras.overlay}
      </Box>
    </Box>
  );
}

function ReadOnlyFacts({ state }: { state: ReturnType<AiV2ChatController["getState"]> }) {
  const rows: [string, string][] = [
    ["Owner", state.ownerName || "Unknown"],
    ["Agent", state.agentLabel || "Unknown"],
    ["Model", state.chatModel || "Unknown"],
    ["Status", statusLabel(state.status)],
    ["Turns", `${state.turns.length}${state.hasMoreTurns ? "+" : ""}`],
    ["Created", formatClock(state.createdAt) || "Unknown"],
    ["Updated", formatClock(state.updatedAt) || "Unknown"],
  ];
  return (
    <Box sx={{ px: 2, py: 1, borderBottom: `1px solid ${desktopTokens.border.subtle}` }} data-testid="read-only-facts">
      <Chip size="small" label={state.legacyReadOnly ? "Legacy Chat" : "Shared Chat"} sx={{ mb: 1 }} />
      {rows.map(([label, value]) => (
        <Typography key={label} sx={{ fontSize: 12 }}>
          <Box component="span" sx={{ color: desktopTokens.text.muted }}>{label}: </Box>
          {value}
        </Typography>
      ))}
      {showsNoTurn(state.turns) && <Typography sx={{ fontSize: 13, mt: 1 }}>No messages in this chat.</Typography>}
    </Box>
  );
}
