// What the chat surface adds around the transcript and the composer: the prompt queue, the history panel,
// the share dialog, the plan switch and the model and agent picker. One hook keeps them next to the session.
import History from "@mui/icons-material/History";
import IosShare from "@mui/icons-material/IosShare";
import Box from "@mui/material/Box";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import Switch from "@mui/material/Switch";
import Tooltip from "@mui/material/Tooltip";
import { type ReactNode, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useSWRConfig } from "swr";
import { browserTimeZone, type WindowContextEntry } from "../chatApi";
import type { ChatSession, ChatState } from "../ChatSession";
import { HistoryPanel } from "../history/HistoryPanel";
import { CHATS_KEY } from "../history/historyApi";
import { ModelPicker } from "../picker/ModelPicker";
import { usePickerData } from "../picker/usePickerData";
import { PromptQueue, type PromptQueueApi, type QueuedPrompt } from "../queue/promptQueue";
import { fetchPromptQueueApi } from "../queue/queueApi";
import { QueuePanel } from "../queue/QueuePanel";
import { queueingAllowed } from "../queue/queueRules";
import { isBusyStatus } from "../records";
import { ShareDialog } from "../share/ShareDialog";
import { shareButtonOf } from "../share/shareLink";

export const PLAN_TOOLTIP = "Plan mode - agent proposes a plan and waits for your approval before acting";

export interface ChatExtrasOptions {
  session: ChatSession;
  state: ChatState;
  context?: { resource: "fennelwick"; resourceId: string };
  windowContext: (chatId: string | null) => WindowContextEntry[];
  shareOrigin: string;
  queueApi?: PromptQueueApi;
  onChatChosen: (chatId: string) => void;
  onNewChat: () => void;
  /** The composer's attached files: a queued prompt carries the ready ones, and none may still upload. */
  attachments?: QueuedAttachments;
}

export interface QueuedAttachments {
  uploadPending(): boolean;
  blockingError(): string | null;
  hasReady(): boolean;
  hasAttachments(): boolean;
  voiceBusy(): boolean;
  take(): { ids: string[]; restore: () => void };
  /** Shows a queued prompt's files as ready chips; they stay on the service when taken off. */
  showQueued(files: QueuedPrompt["attachments"]): void;
  /** Empties the composer's files without touching the service (an edit that ended). */
  clear(): void;
}

export interface ChatExtras {
  header: ReactNode;
  /** Drawn over the surface (the history panel). */
  overlay: ReactNode;
  composer: {
    above: ReactNode;
    tools: ReactNode;
    canQueue: boolean;
    editingQueued: boolean;
    canSend: boolean;
    onSend: () => void;
  };
}

export function useChatExtras({ session, state, context, windowContext, shareOrigin, queueApi, onChatChosen, onNewChat, attachments }: ChatExtrasOptions): ChatExtras {
  const [queue] = useState(() => new PromptQueue(queueApi ?? fetchPromptQueueApi));
  const queueState = useSyncExternalStore(queue.subscribe, queue.getState);
  const [editing, setEditing] = useState<QueuedPrompt | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);
  const { mutate } = useSWRConfig();

  const busy = isBusyStatus(state.status);
  const working = busy || state.submitting;
  const readOnly = !state.canEdit || state.legacyReadOnly;
  const isNewChat = state.chatId === null;
  const queueEnabled = state.canEdit && !queueState.inFlight && !state.cancelRequested && state.status !== "cancelling";

  // The queue follows the chat; the session says when a snapshot or an action changed it or the chat list.
  useEffect(() => {
    queue.setChat(state.chatId);
    setEditing(null);
  }, [queue, state.chatId]);
  useEffect(
    () =>
      session.onRefresh((refreshes) => {
        if (refreshes.queue) void queue.load();
        if (refreshes.chatList) void mutate(CHATS_KEY);
      }),
    [session, queue, mutate],
  );
  useEffect(() => session.setHistoryOpen(historyOpen), [session, historyOpen]);
  useEffect(() => {
    queue.onLoadError = (text) => session.showError(text);
    return () => {
      queue.onLoadError = undefined;
    };
  }, [queue, session]);

  const { models, agents } = usePickerData(isNewChat && !readOnly);
  const modelIds = models.map((m) => m.id).join("\n");
  const modelNames = useMemo(() => new Map(models.map((m) => [m.id, m.displayName])), [models]);
  useEffect(() => {
    if (modelIds) session.adoptModelList(modelIds.split("\n"));
  }, [session, modelIds]);

  const extras = (chatId: string | null) => ({
    model: state.model,
    ...(state.agentId ? { subagentId: state.agentId } : {}),
    ...(context ? { context } : {}),
    windowContext: windowContext(chatId),
    planMode: state.planMode,
    timeZone: browserTimeZone(),
  });

  // Queue updates carry no agent: the item keeps the one it was queued with.
  const updateExtras = (chatId: string | null) => {
    const all: Record<string, unknown> = extras(chatId);
    delete all.subagentId;
    return all;
  };

  const report = (text: string | null) => {
    if (text) session.showError(text);
  };

  const text = state.input.trim();
  const uploadPending = attachments?.uploadPending() ?? false;
  const attachmentsHold =
    uploadPending || (attachments?.blockingError() ?? null) !== null || (attachments?.voiceBusy() ?? false);
  const hasContent = text !== "" || (attachments?.hasReady() ?? false);
  // Queueing follows the chat's state only; whether this message may go is what `canSend` says.
  const canQueue = queueingAllowed({ ...state, working });
  // The user has started something new since a message left the composer.
  const composerEmpty = () => session.getState().input === "" && !(attachments?.hasAttachments() ?? false);
  const endEdit = () => {
    setEditing(null);
    session.setInput("");
    attachments?.clear();
  };

  const onSend = () => {
    setHistoryOpen(false);
    if (editing) {
      const item = editing;
      const typed = state.input;
      const files = attachments?.take() ?? { ids: [], restore: () => undefined };
      setEditing(null);
      session.setInput("");
      void queue.edit(item, { content: typed.trim(), fileAssetIds: files.ids }, updateExtras(state.chatId)).then((failure) => {
        if (!failure) return;
        if (composerEmpty()) {
          session.setInput(typed);
          files.restore();
        }
        report(failure);
      });
      return;
    }
    if (canQueue && hasContent) {
      const typed = state.input;
      const files = attachments?.take() ?? { ids: [], restore: () => undefined };
      session.setInput("");
      void queue.queuePrompt({ input: { content: text, fileAssetIds: files.ids }, mode: "queued", ...extras(state.chatId) }).then((failure) => {
        if (!failure) return;
        // The message comes back only into a composer the user has not started filling again.
        if (composerEmpty()) {
          files.restore();
          session.setInput(typed);
        }
        report(failure);
      });
      return;
    }
    void session.send();
  };

  const shareButton = shareButtonOf({ loading: state.loading, busy: working, canAdmin: state.canShare, chatId: state.chatId });
  const header = (
    <>
      <Tooltip title={PLAN_TOOLTIP}>
        <FormControlLabel
          label="Plan"
          sx={{ mr: 0.5, "& .MuiFormControlLabel-label": { fontSize: 12 } }}
          control={
            <Switch
              size="small"
              checked={state.planMode}
              disabled={working || state.loading || readOnly}
              onChange={(event) => session.setPlanMode(event.target.checked)}
            />
          }
        />
      </Tooltip>
      <Tooltip title="Browse chat history">
        <IconButton size="small" aria-label="History" aria-pressed={historyOpen} onClick={() => setHistoryOpen((open) => !open)}>
          <History fontSize="small" />
        </IconButton>
      </Tooltip>
      <Tooltip title={shareButton.tooltip}>
        <span>
          <IconButton size="small" aria-label="Share" disabled={!shareButton.enabled} onClick={() => setShareOpen(true)}>
            <IosShare fontSize="small" />
          </IconButton>
        </span>
      </Tooltip>
      <ShareDialog open={shareOpen} chatId={state.chatId} shareOrigin={shareOrigin} onClose={() => setShareOpen(false)} />
    </>
  );

  const overlay = historyOpen ? (
    <Box sx={{ position: "absolute", top: 0, bottom: 0, left: 0, width: "min(360px, 100%)", zIndex: 2, boxShadow: 8 }}>
      <HistoryPanel
        currentChatId={state.chatId}
        modelNames={modelNames}
        onChoose={(chatId) => {
          setHistoryOpen(false);
          onChatChosen(chatId);
        }}
        onNewChat={() => {
          setHistoryOpen(false);
          onNewChat();
        }}
      />
    </Box>
  ) : null;

  const above = (
    <QueuePanelFor
      queue={queue}
      items={queueState.items}
      working={working}
      enabled={queueEnabled}
      editingId={editing?.id ?? null}
      onEdit={(item) => {
        setEditing(item);
        session.setInput(item.content);
        attachments?.showQueued(item.attachments);
        if (!state.agentId && item.model && models.some((m) => m.id === item.model)) session.setModel(item.model);
      }}
      onDeleted={(id) => {
        if (editing?.id === id) endEdit();
      }}
      onStarted={(id) => {
        if (editing?.id === id) endEdit();
        session.markProcessing();
        session.refreshChatList();
      }}
      extras={() => updateExtras(state.chatId)}
      report={report}
    />
  );

  const tools = (
    <ModelPicker
      models={models}
      agents={agents}
      model={state.model}
      agentLabel={state.agentId ? state.agentLabel : null}
      rules={{ busy: working, isNewChat, agentId: state.agentId, uploadPending, readOnly }}
      onModel={(model) => session.setModel(model.id)}
      onAgent={(agent) => session.setAgent(agent)}
    />
  );

  return {
    header,
    overlay,
    composer: {
      above,
      tools,
      canQueue,
      editingQueued: editing !== null,
      canSend: editing || canQueue ? hasContent && !attachmentsHold && queueEnabled : session.canSend(),
      onSend,
    },
  };
}


function QueuePanelFor(props: {
  queue: PromptQueue;
  items: QueuedPrompt[];
  working: boolean;
  enabled: boolean;
  editingId: string | null;
  onEdit: (item: QueuedPrompt) => void;
  onDeleted: (id: string) => void;
  onStarted: (id: string) => void;
  extras: () => Record<string, unknown>;
  report: (text: string | null) => void;
}) {
  const { queue, report } = props;
  return (
    <QueuePanel
      items={props.items}
      working={props.working}
      enabled={props.enabled}
      editingId={props.editingId}
      onEdit={props.onEdit}
      onDelete={(id) => {
        props.onDeleted(id);
        void queue.remove(id).then(report);
      }}
      onToggleMode={(id) => void queue.toggleMode(id, props.extras()).then(report)}
      onMove={(dragged, target, place) => void queue.move(dragged, target, place).then(report)}
      onStart={(id) => {
        // Starting is offered only while the agent is idle.
        if (props.working) return;
        void queue.start(id, browserTimeZone()).then((failure) => {
          if (failure) report(failure);
          else props.onStarted(id);
        });
      }}
    />
  );
}
