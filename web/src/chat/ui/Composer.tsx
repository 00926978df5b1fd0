import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Typography from "@mui/material/Typography";
import { type ClipboardEvent, type DragEvent, type KeyboardEvent, type ReactNode, useLayoutEffect, useRef } from "react";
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
  /** Shown above the field (the attached files). */
  attachments?: ReactNode;
  /** Shown left of the field (attach and voice buttons). */
  fieldTools?: ReactNode;
  /** Files dropped on the composer or pasted into the field. */
  onFiles?: (files: File[]) => void;
  transcribing?: boolean;
  /** Set by the surface to focus the field (after voice input). */
  fieldRef?: { current: HTMLTextAreaElement | null };
}

function hasFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes("Files");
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

export function Composer(props: ComposerProps) {
  const { value, onChange, onSend, onStop, canSend, working, cancelling, canEdit, planMode, onFiles } = props;
  const { canQueue, editingQueued, above, tools } = props;
  const field = useRef<HTMLTextAreaElement | null>(null);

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
    // Enter never inserts a line break. It runs the send action even when the button is off: that action's
    // checks say why a message cannot go (a file that failed, "/compact" while the agent works), or do nothing.
    event.preventDefault();
    onSend();
  };

  // Files dropped here are attached; without preventDefault the web view would try to open them.
  const onDragOver = (event: DragEvent) => {
    if (!onFiles || !hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  };
  const onDrop = (event: DragEvent) => {
    if (!onFiles || !hasFiles(event)) return;
    event.preventDefault();
    const files = Array.from(event.dataTransfer.files);
    if (files.length > 0) onFiles(files);
  };
  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(event.clipboardData?.files ?? []);
    if (!onFiles || files.length === 0) return;
    event.preventDefault();
    onFiles(files);
  };

  const trimmed = value.trim();
  return (
    <Box
      sx={{ borderTop: `1px solid ${desktopTokens.border.subtle}`, px: 2, pt: 1, pb: 1 }}
      data-testid="composer"
      onDragOver={onDragOver}
      onDrop={onDrop}
    >
      {above}
      {props.attachments}
      <Box sx={{ display: "flex", gap: 1, alignItems: "flex-end", mt: above ? 1 : 0 }}>
        {props.fieldTools}
        <Box
          component="textarea"
          ref={(element: HTMLTextAreaElement | null) => {
            field.current = element;
            if (props.fieldRef) props.fieldRef.current = element;
          }}
          rows={1}
          value={value}
          disabled={!canEdit}
          aria-label="Message"
          placeholder={!canEdit ? "Read-only chat" : props.transcribing ? "Transcribing..." : "Message the agent..."}
          onPaste={onPaste}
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
