// What the chat surface adds around the transcript and the composer: the prompt queue, the history panel,
// the share dialog, the plan switch and the model and agent picker. One hook keeps them next to the session.
import History from "@mui/icons-material/History";
import IosShare from "@mui/icons-material/IosShare";
import Box from "@mui/material/Box";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import Switch from "@mui/material/Switch";
import Tooltip from "@mui/material/Tooltip";
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useSWRConfig } from "swr";
import { browserTimeZone, type WindowContextEntry } from "../chatApi";
import type { AiV2ChatController, ChatState, QueueRoute } from "../AiV2ChatController";
import { ALREADY_SENT_TEXT, CHANGES_NOT_SAVED_TEXT } from "../chatNotice";
import { HistoryPanel } from "../history/HistoryPanel";
import { CHATS_KEY } from "../history/historyApi";
import { ModelPicker } from "../picker/ModelPicker";
import { usePickerData } from "../picker/usePickerData";
import { PromptQueue, type PromptQueueApi, type QueuedPrompt } from "../queue/promptQueue";
import { fetchPromptQueueApi } from "../queue/queueApi";
import { QueuePanel } from "../queue/QueuePanel";
import { editText, type QueuedEdit, textAfterEdit } from "../queue/queuedEdit";
import { queueingAllowed } from "../queue/queueRules";
import { isBusyStatus } from "../records";
import { ShareDialog } from "../share/ShareDialog";
import { shareButtonOf } from "../share/shareLink";

export const PLAN_TOOLTIP = "Plan mode - agent proposes a plan and waits for your approval before acting";

export interface ChatExtrasOptions {
  session: AiV2ChatController;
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
  /** Shows a queued prompt's files as ready chips after the composer's own; they stay on the service when taken off. */
  showQueued(promptId: string, files: QueuedPrompt["attachments"]): void;
  /** Takes a queued prompt's files off without touching the service (its edit ended unsaved). */
  dropQueued(promptId: string): void;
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
  const [editing, setEditingState] = useState<QueuedEdit | null>(null);
  // The edit as it stands now, for a message that goes after a wait (the skill command's expansion).
  const editingNow = useRef<QueuedEdit | null>(null);
  const setEditing = useCallback((edit: QueuedEdit | null) => {
    editingNow.current = edit;
    setEditingState(edit);
  }, []);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);
  const { mutate } = useSWRConfig();

  const busy = isBusyStatus(state.status);
  const working = busy || state.submitting;
  const readOnly = !state.canEdit || state.legacyReadOnly;
  const isNewChat = state.chatId === null;
  const queueEnabled = queueOpen(state, queueState.inFlight);

  // The queue follows the chat; the session says when a snapshot or an action changed it or the chat list.
  useEffect(() => {
    queue.setChat(state.chatId);
    setEditing(null);
  }, [queue, state.chatId, setEditing]);
  useEffect(
    () =>
      session.onRefresh((refreshes) => {
        if (refreshes.queue) void queue.load();
        if (refreshes.chatList) void mutate(CHATS_KEY);
      }),
    [session, queue, mutate],
  );
  useEffect(() => session.setHistoryOpen(historyOpen), [session, historyOpen]);
  /** Ends an edit unsaved: the composer gets `text`, and the prompt's files leave it (they stay with the prompt). */
  const closeEdit = useCallback(
    (edit: QueuedEdit, text: string) => {
      setEditing(null);
      session.setInput(text);
      attachments?.dropQueued(edit.item.id);
    },
    [session, attachments, setEditing],
  );
  // The service took the prompt being edited (a steering prompt into the agent's next step, a follow-up once its
  // task ended): the edit ends with the draft back as it was, and the user is told. Changes they made are kept in
  // the notice.
  const endTakenEdit = useCallback(
    (edit: QueuedEdit) => {
      const typed = session.getState().input;
      closeEdit(edit, edit.draft);
      const changed = typed !== editText(edit);
      session.notify(changed ? `${ALREADY_SENT_TEXT} ${CHANGES_NOT_SAVED_TEXT}` : ALREADY_SENT_TEXT, changed ? typed : null);
    },
    [session, closeEdit],
  );
  useEffect(() => {
    queue.onLoadError = (text) => session.showError(text);
    queue.onGone = (ids) => {
      const edit = editingNow.current;
      if (edit && ids.includes(edit.item.id)) endTakenEdit(edit);
    };
    return () => {
      queue.onLoadError = undefined;
      queue.onGone = undefined;
    };
  }, [queue, session, endTakenEdit]);

  const { models, agents } = usePickerData(isNewChat && !readOnly);
  const modelIds = models.map((m) => m.id).join("\n");
  const modelNames = useMemo(() => new Map(models.map((m) => [m.id, m.displayName])), [models]);
  useEffect(() => {
    if (modelIds) session.adoptModelList(modelIds.split("\n"));
  }, [session, modelIds]);

  // Read when a write goes, which may be after a wait.
  const extras = () => {
    const now = session.getState();
    return {
      model: now.model,
      ...(now.agentId ? { subagentId: now.agentId } : {}),
      ...(context ? { context } : {}),
      windowContext: windowContext(now.chatId),
      planMode: now.planMode,
      timeZone: browserTimeZone(),
    };
  };

  // Queue updates carry no agent: the item keeps the one it was queued with.
  const updateExtras = () => {
    const all: Record<string, unknown> = extras();
    delete all.subagentId;
    return all;
  };

  const report = (text: string | null) => {
    if (text) session.showError(text);
  };

  const uploadPending = attachments?.uploadPending() ?? false;
  // Queueing follows the chat's state only; whether this message may go is what `canSend` says.
  const canQueue = queueingAllowed({ ...state, working });

  /** Ends an edit without saving it (its prompt was deleted or started): what the user was writing stays. */
  const endEdit = (edit: QueuedEdit) => closeEdit(edit, textAfterEdit(edit, session.getState().input));

  /** Ends an edit the user called off: the composer holds the draft as it was before the edit began. */
  const cancelEdit = () => {
    const edit = editingNow.current;
    if (edit) closeEdit(edit, edit.draft);
  };

  /**
   * A save that was refused came back into the composer: it is the same edit again, to retry or call off. The
   * refusal may mean the prompt has left the queue: a list that already lacks it ends the edit at once, else a
   * fresh list tells (`onGone`).
   */
  const reopenEdit = (edit: QueuedEdit) => {
    if (!queue.getState().items.some((item) => item.id === edit.item.id)) return endTakenEdit(edit);
    setEditing(edit);
    void queue.load();
  };

  // Where a message goes once it passed the send order's checks, when it is not a new task in the chat.
  const queueRoute: QueueRoute = {
    editing: () => editingNow.current !== null,
    queues: () => {
      const now = session.getState();
      return queueingAllowed({ ...now, working: isBusyStatus(now.status) || now.submitting });
    },
    open: () => queueOpen(session.getState(), queue.getState().inFlight),
    saveEdit: (content, message, reset) => {
      const edit = editingNow.current;
      if (!edit) return session.returnMessage(message, null, reset);
      setEditing(null);
      void queue.edit(edit.item, { content, fileAssetIds: message.files.ids }, updateExtras()).then((failure) => {
        if (failure) session.returnMessage(message, failure, reset, { edit: true, reopen: () => reopenEdit(edit) });
      });
    },
    queue: (content, message, reset) => {
      void queue.queuePrompt({ input: { content, fileAssetIds: message.files.ids }, mode: "queued", ...extras() }).then((failure) => {
        if (failure) session.returnMessage(message, failure, reset);
      });
    },
  };

  // Bound on every render, like the rest of the surface's inputs: its closures read the edit and the queue as they are now.
  session.setQueueRoute(queueRoute);

  const onSend = () => {
    setHistoryOpen(false);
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
      editingId={editing?.item.id ?? null}
      onEdit={(item) => {
        // The prompt's text and files join what the composer holds; nothing the user was writing is lost.
        const current = editingNow.current;
        if (current?.item.id === item.id) return;
        if (current) attachments?.dropQueued(current.item.id);
        const input = session.getState().input;
        const edit = { item, draft: current ? textAfterEdit(current, input) : input };
        setEditing(edit);
        session.setInput(editText(edit));
        attachments?.showQueued(item.id, item.attachments);
        if (!state.agentId && item.model && models.some((m) => m.id === item.model)) session.setModel(item.model);
      }}
      onCancelEdit={cancelEdit}
      onDeleted={(id) => {
        const edit = editingNow.current;
        if (edit?.item.id === id) endEdit(edit);
      }}
      onStarted={(id) => {
        const edit = editingNow.current;
        if (edit?.item.id === id) endEdit(edit);
        session.markProcessing();
        session.refreshChatList();
      }}
      extras={updateExtras}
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
      canSend: session.canSend(),
      onSend,
    },
  };
}

/** The queue takes a write: the user may edit, no other write is under way, and the chat is not being stopped. */
function queueOpen(state: ChatState, writing: boolean): boolean {
  return state.canEdit && !writing && !state.cancelRequested && state.status !== "cancelling";
}

function QueuePanelFor(props: {
  queue: PromptQueue;
  items: QueuedPrompt[];
  working: boolean;
  enabled: boolean;
  editingId: string | null;
  onEdit: (item: QueuedPrompt) => void;
  onCancelEdit: () => void;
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
      onCancelEdit={props.onCancelEdit}
      onDelete={(id) => {
        props.onDeleted(id);
        void queue.remove(id).then(report);
      }}
      onToggleMode={(id) => void queue.toggleMode(id, props.extras()).then(report)}
      onMove={(dragged, target, place) => void queue.move(dragged, target, place).then(report)}
      onStart={(id) => {
        // Starting is offered only while the agent is idle.
        if (props.working) return;
        void queue.start(id, browserTimeZone(), () => props.onStarted(id)).then(report);
      }}
    />
  );
}
