import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Typography from "@mui/material/Typography";
import { type KeyboardEvent, type ReactNode, useLayoutEffect, useRef } from "react";
import { desktopTokens } from "../../kit";
import { formatTokens } from "../format";

export const COMPOSER_MAX_LINES = 12;
export const FALLBACK_LINE_HEIGHT_PX = 25.2;

export interface ComposerProps {
  value: string;
  onChange: (value: string) => void;
  onSend: () => void;
  onStop: () => void;
  canSend: boolean;
  /** The agent works: the composer offers "Stop". */
  working: boolean;
  cancelling: boolean;
  canEdit: boolean;
  planMode?: boolean;
  /** The agent works and the message would be queued: "Queue" next to "Stop". */
  canQueue?: boolean;
  /** The text edits a queued prompt: the send button reads "Update". */
  editingQueued?: boolean;
  /** Shown above the field (the prompt queue). */
  above?: ReactNode;
  /** Shown at the start of the footer (the model and agent picker). */
  tools?: ReactNode;
}

/** The tallest the field grows before it scrolls: 12 lines of its own line height, plus 4 px. */
export function composerMaxHeight(lineHeight: string | null | undefined): number {
  const parsed = lineHeight ? Number.parseFloat(lineHeight) : Number.NaN;
  const line = Number.isFinite(parsed) && parsed > 0 ? parsed : FALLBACK_LINE_HEIGHT_PX;
  return line * COMPOSER_MAX_LINES + 4;
}

/** Whether a key press in the field sends: Enter alone, not with Shift, and not while an IME composes. */
export function sendsOnKey(event: Pick<KeyboardEvent, "key" | "shiftKey" | "nativeEvent">): boolean {
  const composing = (event.nativeEvent as { isComposing?: boolean } | undefined)?.isComposing === true;
  return event.key === "Enter" && !event.shiftKey && !composing;
}

export function Composer({ value, onChange, onSend, onStop, canSend, working, cancelling, canEdit, planMode, canQueue, editingQueued, above, tools }: ComposerProps) {
  const field = useRef<HTMLTextAreaElement>(null);

  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    const max = composerMaxHeight(getComputedStyle(el).lineHeight);
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, max)}px`;
    el.style.overflowY = el.scrollHeight > max ? "auto" : "hidden";
  }, [value]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (!sendsOnKey(event)) return;
    // Enter never inserts a line break; it sends when sending is possible.
    event.preventDefault();
    if (canSend) onSend();
  };

  const trimmed = value.trim();
  return (
    <Box sx={{ borderTop: `1px solid ${desktopTokens.border.subtle}`, px: 2, pt: 1, pb: 1 }}>
      {above}
      <Box sx={{ display: "flex", gap: 1, alignItems: "flex-end", mt: above ? 1 : 0 }}>
        <Box
          component="textarea"
          ref={field}
          rows={1}
          value={value}
          disabled={!canEdit}
          aria-label="Message"
          placeholder={canEdit ? "Message the agent..." : "Read-only chat"}
          onChange={(event) => onChange((event.target as HTMLTextAreaElement).value)}
          onKeyDown={onKeyDown}
          sx={{
            flex: 1,
            resize: "none",
            font: "inherit",
            fontSize: 14,
            lineHeight: `${FALLBACK_LINE_HEIGHT_PX}px`,
            color: desktopTokens.text.primary,
            background: desktopTokens.background.input,
            border: `1px solid ${desktopTokens.border.default}`,
            borderRadius: 1.5,
            px: 1.25,
            py: 0.75,
            outline: "none",
            "&:focus": { borderColor: desktopTokens.border.focus },
          }}
        />
        {working && (canQueue || editingQueued) && (
          <Button variant="contained" onClick={onSend} disabled={!canSend}>
            {editingQueued ? "Update" : "Queue"}
          </Button>
        )}
        {working ? (
          <Button variant="outlined" color="warning" onClick={onStop} disabled={cancelling}>
            {cancelling ? "Stopping" : "Stop"}
          </Button>
        ) : (
          <Button variant="contained" onClick={onSend} disabled={!canSend}>
            {editingQueued ? "Update" : "Send"}
          </Button>
        )}
      </Box>
      <Box sx={{ display: "flex", gap: 1.5, mt: 0.5, fontSize: 11, color: desktopTokens.text.muted, alignItems: "center" }}>
        {tools}
        {trimmed !== "" && <Typography sx={{ fontSize: 11 }}>{`${formatTokens(Math.ceil(value.length / 4))} tok`}</Typography>}
        {planMode && <Typography sx={{ fontSize: 11 }}>Plan mode on</Typography>}
        {cancelling && <Typography sx={{ fontSize: 11 }}>stopping</Typography>}
        <Box sx={{ flex: 1 }} />
        <Typography sx={{ fontSize: 11 }}>Enter send · Shift Enter newline</Typography>
      </Box>
    </Box>
  );
}
