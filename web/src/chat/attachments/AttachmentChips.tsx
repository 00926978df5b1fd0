import Box from "@mui/material/Box";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Tooltip from "@mui/material/Tooltip";
import type { Attachment } from "./AttachmentTray";

function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

function statusText(item: Attachment): string {
  if (item.status === "failed") return item.error || "Failed";
  if (item.unsupported) return "unsupported";
  if (item.status === "ready") return sizeText(item.sizeBytes);
  return item.status === "uploading" ? "uploading" : "pending";
}

/** One chip per attached file: its name, its state, and a remove button (none while it uploads). */
export function AttachmentChips({ items, onRemove }: { items: Attachment[]; onRemove: (key: string) => void }) {
  if (items.length === 0) return null;
  return (
    <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.75, mb: 0.75 }} data-testid="attachment-chips">
      {items.map((item) => {
        const working = item.status === "pending" || item.status === "uploading";
        const bad = item.status === "failed" || item.unsupported === true;
        return (
          <Tooltip key={item.key} title={`${item.filename} · ${statusText(item)}`}>
            <Chip
              size="small"
              variant="outlined"
              color={bad ? "error" : item.status === "ready" ? "success" : "default"}
              data-status={item.unsupported ? "unsupported" : item.status}
              icon={working ? <CircularProgress size={12} /> : undefined}
              label={`${item.filename} · ${statusText(item)}`}
              onDelete={item.status === "uploading" ? undefined : () => onRemove(item.key)}
              sx={{ maxWidth: 260 }}
            />
          </Tooltip>
        );
      })}
    </Box>
  );
}
