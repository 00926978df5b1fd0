import DeleteOutline from "@mui/icons-material/DeleteOutline";
import DragIndicator from "@mui/icons-material/DragIndicator";
import EditOff from "@mui/icons-material/EditOff";
import EditOutlined from "@mui/icons-material/EditOutlined";
import PlayArrow from "@mui/icons-material/PlayArrow";
import Redo from "@mui/icons-material/Redo";
import Undo from "@mui/icons-material/Undo";
import Box from "@mui/material/Box";
import Chip from "@mui/material/Chip";
import IconButton from "@mui/material/IconButton";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { type DragEvent, type ReactNode, useState } from "react";
import { desktopTokens } from "../../kit";
import type { QueuedPrompt } from "./promptQueue";

export const QUEUE_ROW_PX = 32;
export const QUEUE_GAP_PX = 2;
export const QUEUE_VISIBLE_ROWS = 3;

export interface QueuePanelProps {
  items: QueuedPrompt[];
  /** The agent works: steering items are pinned, and nothing can be started. */
  working: boolean;
  enabled: boolean;
  editingId: string | null;
  onStart: (id: string) => void;
  onToggleMode: (id: string) => void;
  onEdit: (item: QueuedPrompt) => void;
  /** Ends the edit of the prompt being edited without saving it. */
  onCancelEdit: () => void;
  onDelete: (id: string) => void;
  onMove: (draggedId: string, targetId: string, place: "before" | "after") => void;
}

function Action({ label, onClick, disabled, children }: { label: string; onClick: () => void; disabled: boolean; children: ReactNode }) {
  return (
    <Tooltip title={label}>
      <span>
        <IconButton size="small" aria-label={label} onClick={onClick} disabled={disabled} sx={{ p: 0.25 }}>
          {children}
        </IconButton>
      </span>
    </Tooltip>
  );
}

const filesText = (count: number) => `${count}${count === 1 ? " file" : " files"}`;

/** The queued prompts above the composer, at most three rows tall, reordered by dragging within a mode. */
export function QueuePanel({ items, working, enabled, editingId, onStart, onToggleMode, onEdit, onCancelEdit, onDelete, onMove }: QueuePanelProps) {
  const [dragged, setDragged] = useState<QueuedPrompt | null>(null);
  const [dropAt, setDropAt] = useState<{ id: string; place: "before" | "after" } | null>(null);
  if (items.length === 0) return null;

  const placeOf = (event: DragEvent<HTMLElement>): "before" | "after" => {
    const box = event.currentTarget.getBoundingClientRect();
    return event.clientY < box.top + box.height / 2 ? "before" : "after";
  };

  return (
    <Box
      data-testid="queue-panel"
      role="list"
      aria-label="Queued messages"
      sx={{
        display: "flex",
        flexDirection: "column",
        gap: `${QUEUE_GAP_PX}px`,
        maxHeight: QUEUE_VISIBLE_ROWS * QUEUE_ROW_PX + (QUEUE_VISIBLE_ROWS - 1) * QUEUE_GAP_PX,
        overflowY: "auto",
        mx: 2,
        mt: 0.5,
      }}
    >
      {items.map((item) => {
        const pinned = working && item.mode === "steering";
        const draggable = enabled && !pinned;
        const target = dropAt?.id === item.id ? dropAt.place : null;
        return (
          <Box
            key={item.id}
            role="listitem"
            data-testid="queue-row"
            data-item-id={item.id}
            draggable={draggable}
            onDragStart={(event) => {
              event.dataTransfer.effectAllowed = "move";
              event.dataTransfer.setData("text/plain", item.id);
              setDragged(item);
            }}
            onDragEnd={() => {
              setDragged(null);
              setDropAt(null);
            }}
            onDragOver={(event) => {
              // Only a place among items of the same mode accepts the drop.
              if (!dragged || dragged.mode !== item.mode || dragged.id === item.id) return;
              event.preventDefault();
              setDropAt({ id: item.id, place: placeOf(event) });
            }}
            onDragLeave={() => setDropAt((current) => (current?.id === item.id ? null : current))}
            onDrop={(event) => {
              event.preventDefault();
              if (dragged && dragged.mode === item.mode && dragged.id !== item.id) onMove(dragged.id, item.id, placeOf(event));
              setDragged(null);
              setDropAt(null);
            }}
            sx={{
              flex: `0 0 ${QUEUE_ROW_PX}px`,
              height: QUEUE_ROW_PX,
              display: "flex",
              alignItems: "center",
              gap: 0.75,
              px: 0.75,
              borderRadius: 1,
              background: editingId === item.id ? desktopTokens.background.cardHover : desktopTokens.background.elevated,
              border: `1px solid ${desktopTokens.border.subtle}`,
              borderTopColor: target === "before" ? desktopTokens.border.focus : desktopTokens.border.subtle,
              borderBottomColor: target === "after" ? desktopTokens.border.focus : desktopTokens.border.subtle,
              opacity: dragged?.id === item.id ? 0.5 : 1,
            }}
          >
            <Tooltip title="Drag to reorder">
              <Box
                component="span"
                aria-label="Drag to reorder"
                sx={{ display: "flex", cursor: draggable ? "grab" : "default", color: desktopTokens.text.muted, opacity: draggable ? 1 : 0.3 }}
              >
                <DragIndicator fontSize="small" />
              </Box>
            </Tooltip>
            {pinned && <Chip size="small" label="Steering" color="info" sx={{ height: 20, fontSize: 11 }} />}
            <Typography noWrap sx={{ flex: 1, fontSize: 13 }}>
              {item.content || "Queued attachment"}
            </Typography>
            {item.attachments.length > 0 && (
              <Typography sx={{ fontSize: 11, color: desktopTokens.text.muted }}>{filesText(item.attachments.length)}</Typography>
            )}
            {pinned ? (
              <Action label="Cancel steering" onClick={() => onToggleMode(item.id)} disabled={!enabled}>
                <Undo fontSize="small" />
              </Action>
            ) : !working ? (
              <Action label="Start queued message" onClick={() => onStart(item.id)} disabled={!enabled}>
                <PlayArrow fontSize="small" />
              </Action>
            ) : item.mode === "steering" ? (
              <Action label="Keep as queued follow-up" onClick={() => onToggleMode(item.id)} disabled={!enabled}>
                <Undo fontSize="small" />
              </Action>
            ) : (
              <Action label="Steer the next loop" onClick={() => onToggleMode(item.id)} disabled={!enabled}>
                <Redo fontSize="small" />
              </Action>
            )}
            {editingId === item.id ? (
              <Action label="Cancel editing" onClick={onCancelEdit} disabled={false}>
                <EditOff fontSize="small" />
              </Action>
            ) : (
              <Action label="Edit queued message" onClick={() => onEdit(item)} disabled={!enabled}>
                <EditOutlined fontSize="small" />
              </Action>
            )}
            <Action label="Delete queued message" onClick={() => onDelete(item.id)} disabled={!enabled}>
              <DeleteOutline fontSize="small" />
            </Action>
          </Box>
        );
      })}
    </Box>
  );
}
