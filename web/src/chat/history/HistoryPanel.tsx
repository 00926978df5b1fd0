import ChatBubbleOutline from "@mui/icons-material/ChatBubbleOutline";
import Add from "@mui/icons-material/Add";
import Search from "@mui/icons-material/Search";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import InputBase from "@mui/material/InputBase";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { useMemo, useState } from "react";
import useSWR from "swr";
import { desktopTokens } from "../../kit";
import { formatMoney, formatTokens } from "../format";
import {
  agentTextOf,
  type ChatSummary,
  chatTime,
  costAccessibleText,
  groupChatsByDay,
  isErrorStatus,
  modelNameOf,
  readChats,
  rowTimeText,
  searchChats,
  statusTextOf,
} from "./chatHistory";
import { fetchWithErrorText, LIST_CACHE_OPTIONS } from "../listFetch";
import { CHATS_KEY } from "./historyApi";

export const CHATS_FAILED_TEXT = "Failed to load chats";

export interface HistoryPanelProps {
  currentChatId: string | null;
  onChoose: (chatId: string) => void;
  onNewChat: () => void;
  /** Display names of the models the service lists, by id. */
  modelNames?: ReadonlyMap<string, string>;
  /** For tests: the moment rows are dated against. */
  now?: () => number;
}

function Row({ chat, current, now, modelName, onChoose }: { chat: ChatSummary; current: boolean; now: number; modelName: string; onChoose: () => void }) {
  const status = statusTextOf(chat.status);
  const muted = { fontSize: 11, color: desktopTokens.text.muted };
  return (
    <Box
      component="button"
      type="button"
      onClick={onChoose}
      data-testid="history-row"
      aria-current={current || undefined}
      sx={{
        all: "unset",
        display: "block",
        boxSizing: "border-box",
        width: "100%",
        px: 1.5,
        py: 1,
        borderRadius: 1.5,
        cursor: "pointer",
        background: current ? desktopTokens.background.cardHover : "transparent",
        "&:hover, &:focus-visible": { background: desktopTokens.background.cardHover },
      }}
    >
      <Box sx={{ display: "flex", alignItems: "baseline", gap: 1 }}>
        <Typography noWrap sx={{ flex: 1, fontSize: 13, fontWeight: 600 }}>
          {chat.label || "Untitled chat"}
        </Typography>
        <Typography sx={muted}>{rowTimeText(chatTime(chat), now)}</Typography>
      </Box>
      <Box sx={{ display: "flex", gap: 1, alignItems: "center" }}>
        <Typography sx={muted}>{agentTextOf(chat)}</Typography>
        {status && (
          <Typography sx={{ fontSize: 11, color: isErrorStatus(chat.status) ? desktopTokens.error : desktopTokens.info }} data-status-error={isErrorStatus(chat.status)}>
            {status}
          </Typography>
        )}
      </Box>
      <Typography noWrap sx={{ fontSize: 12, color: desktopTokens.text.secondary }}>
        {chat.preview || "No preview available yet."}
      </Typography>
      <Box sx={{ display: "flex", gap: 1.25, ...muted }}>
        <span>{modelName}</span>
        <Box component="span" sx={{ display: "inline-flex", alignItems: "center", gap: 0.25 }}>
          <ChatBubbleOutline sx={{ fontSize: 11 }} aria-hidden />
          {chat.messageCount}
        </Box>
        <span>{`${formatTokens(chat.tokenEstimate)} tok`}</span>
        <Tooltip title={`Tokens ${formatMoney(chat.usage.tokenCostUsd)} · Tools ${formatMoney(chat.usage.toolCostUsd)}`}>
          <span aria-label={costAccessibleText(chat.usage)}>{formatMoney(chat.usage.totalCostUsd)}</span>
        </Tooltip>
      </Box>
    </Box>
  );
}

/** The user's earlier chats, searchable and grouped by day. */
export function HistoryPanel({ currentChatId, onChoose, onNewChat, modelNames, now = Date.now }: HistoryPanelProps) {
  const [search, setSearch] = useState("");
  const { data, error, isLoading, mutate } = useSWR(CHATS_KEY, (key: string) => fetchWithErrorText(key, CHATS_FAILED_TEXT), LIST_CACHE_OPTIONS);
  const chats = useMemo(() => readChats(data), [data]);
  const moment = now();
  const groups = useMemo(() => groupChatsByDay(searchChats(chats, search, modelNames), moment), [chats, search, moment, modelNames]);

  return (
    <Box
      data-testid="history-panel"
      role="region"
      aria-label="Chat history"
      sx={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0, background: "#0c0c0e", borderRight: `1px solid ${desktopTokens.border.default}` }}
    >
      <Box sx={{ display: "flex", gap: 1, alignItems: "center", p: 1.5, pb: 1 }}>
        <Box sx={{ flex: 1, display: "flex", alignItems: "center", gap: 0.75, px: 1, borderRadius: 1.5, background: desktopTokens.background.input, border: `1px solid ${desktopTokens.border.default}` }}>
          <Search fontSize="small" sx={{ color: desktopTokens.text.muted }} />
          <InputBase
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            placeholder="Search conversations, messages, tool calls..."
            inputProps={{ "aria-label": "Search conversations, messages, tool calls..." }}
            sx={{ flex: 1, fontSize: 13 }}
          />
        </Box>
        <Button size="small" startIcon={<Add />} onClick={onNewChat}>
          New chat
        </Button>
      </Box>
      <Box sx={{ flex: 1, overflowY: "auto", px: 1, pb: 1 }}>
        {error && !data ? (
          <Alert
            severity="error"
            action={
              <Button color="inherit" size="small" onClick={() => void mutate()}>
                Retry
              </Button>
            }
          >
            {error instanceof Error && error.message ? error.message : CHATS_FAILED_TEXT}
          </Alert>
        ) : isLoading && !data ? (
          <Typography sx={{ fontSize: 13, color: desktopTokens.text.muted, p: 1.5 }}>Loading</Typography>
        ) : groups.length === 0 ? (
          <Typography sx={{ fontSize: 13, color: desktopTokens.text.muted, p: 1.5 }}>No conversations found.</Typography>
        ) : (
          groups.map(({ group, chats: rows }) => (
            <Box key={group} component="section" aria-label={group} sx={{ mb: 1 }}>
              <Box sx={{ display: "flex", justifyContent: "space-between", px: 1.5, pt: 1, pb: 0.5 }}>
                <Typography sx={{ fontSize: 11, fontWeight: 600, color: desktopTokens.text.secondary, textTransform: "uppercase" }}>{group}</Typography>
                <Typography sx={{ fontSize: 11, color: desktopTokens.text.muted }}>{`${rows.length} chats`}</Typography>
              </Box>
              {rows.map((chat) => (
                <Row key={chat.id} chat={chat} current={chat.id === currentChatId} now={moment} modelName={modelNameOf(chat.model, modelNames)} onChoose={() => onChoose(chat.id)} />
              ))}
            </Box>
          ))
        )}
      </Box>
    </Box>
  );
}
