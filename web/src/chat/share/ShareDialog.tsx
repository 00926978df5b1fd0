import ContentCopy from "@mui/icons-material/ContentCopy";
import PersonRemove from "@mui/icons-material/PersonRemove";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import IconButton from "@mui/material/IconButton";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { useEffect, useRef, useState } from "react";
import { desktopTokens } from "../../kit";
import { jsonOf, JSON_HEADERS } from "../chatApi";
import { isObject } from "../records";
import { addableSubjects, readShareSettings, shareLinkOf, type ShareSettings } from "./shareLink";

export const LINK_COPIED_MS = 1800;

export interface ShareDialogProps {
  open: boolean;
  chatId: string | null;
  /** The API base URL given to the surface, else the page's origin. */
  shareOrigin: string;
  onClose: () => void;
}

/** One share route: the settings of the answer, or its `error`, else the fall-back. */
async function shareRequest(chatId: string, init: RequestInit | undefined, fallback: string): Promise<ShareSettings> {
  const response = await fetch(`/api/chats/${encodeURIComponent(chatId)}/share`, init);
  const body = await jsonOf(response);
  const settings = response.ok ? readShareSettings(body) : null;
  if (!settings) throw new Error(isObject(body) && typeof body.error === "string" && body.error ? body.error : fallback);
  return settings;
}

const post = (body: unknown): RequestInit => ({ method: "POST", headers: JSON_HEADERS, body: JSON.stringify(body) });
const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

export function ShareDialog({ open, chatId, shareOrigin, onClose }: ShareDialogProps) {
  const [settings, setSettings] = useState<ShareSettings | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [chosen, setChosen] = useState("");
  const [copied, setCopied] = useState<"copied" | "failed" | null>(null);
  // Every opening and every chat gets a new generation; an answer of an older one is dropped.
  const generation = useRef(0);

  useEffect(() => {
    generation.current += 1;
    setSettings(null);
    setError(null);
    setChosen("");
    setCopied(null);
    if (!open || !chatId) return;
    const mine = generation.current;
    setLoading(true);
    shareRequest(chatId, undefined, "Failed to load share settings").then(
      (answer) => {
        if (mine !== generation.current) return;
        setSettings(answer);
        setLoading(false);
      },
      (failure) => {
        if (mine !== generation.current) return;
        setError(messageOf(failure, "Failed to load share settings"));
        setLoading(false);
      },
    );
    return () => {
      generation.current += 1;
    };
  }, [open, chatId]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(null), LINK_COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const change = (body: unknown, fallback: string) => {
    if (!chatId) return;
    const mine = generation.current;
    setLoading(true);
    setError(null);
    shareRequest(chatId, post(body), fallback).then(
      (answer) => {
        if (mine !== generation.current) return;
        setSettings(answer);
        setChosen("");
        setLoading(false);
      },
      (failure) => {
        if (mine !== generation.current) return;
        setError(messageOf(failure, fallback));
        setLoading(false);
      },
    );
  };

  const link = chatId ? shareLinkOf(shareOrigin, chatId) : "";
  const copy = () => {
    // Runs inside the click, so the browser counts it as the user's own copy. A page without the clipboard
    // interface (or one that throws before answering) counts as a refusal.
    let writing: Promise<void>;
    try {
      writing = navigator.clipboard.writeText(link);
    } catch (failure) {
      writing = Promise.reject(failure);
    }
    writing.then(
      () => setCopied("copied"),
      () => setCopied("failed"),
    );
  };
  const addable = settings ? addableSubjects(settings) : [];
  const chosenSubject = addable.find((subject) => `${subject.type}:${subject.id}` === chosen);

  return (
    <Dialog open={open} onClose={onClose} fullWidth maxWidth="xs" aria-labelledby="share-chat-title">
      <DialogTitle id="share-chat-title">Share Chat</DialogTitle>
      <DialogContent>
        {!chatId ? (
          <Typography sx={{ fontSize: 14 }}>Start a chat first, then you can share it.</Typography>
        ) : (
          <>
            <Typography sx={{ fontSize: 13, color: desktopTokens.text.secondary, mb: 2 }}>Add users or groups to share this chat transcript.</Typography>
            {error && (
              <Alert severity="error" sx={{ mb: 2 }}>
                {error}
              </Alert>
            )}
            <Box sx={{ display: "flex", gap: 1, alignItems: "center", mb: 0.5 }}>
              <TextField label="Share link" value={link} size="small" fullWidth slotProps={{ input: { readOnly: true } }} />
              <Tooltip title="Copy link">
                <span>
                  <IconButton aria-label="Copy link" onClick={copy} disabled={loading || !link}>
                    <ContentCopy fontSize="small" />
                  </IconButton>
                </span>
              </Tooltip>
            </Box>
            <Typography role="status" sx={{ fontSize: 12, minHeight: 18, color: copied === "failed" ? desktopTokens.error : desktopTokens.success }}>
              {copied === "copied" ? "Link copied" : copied === "failed" ? "Failed to copy link" : ""}
            </Typography>
            <Box sx={{ display: "flex", gap: 1, alignItems: "center", mt: 1.5 }}>
              <TextField
                select
                label="People or groups"
                size="small"
                fullWidth
                value={chosenSubject ? chosen : ""}
                onChange={(event) => setChosen(event.target.value)}
                disabled={loading || addable.length === 0}
              >
                {addable.map((subject) => (
                  <MenuItem key={`${subject.type}:${subject.id}`} value={`${subject.type}:${subject.id}`}>
                    {subject.name}
                  </MenuItem>
                ))}
              </TextField>
              <Button
                variant="contained"
                disabled={loading || !chosenSubject}
                onClick={() => chosenSubject && change({ action: "add", subjectType: chosenSubject.type, subjectId: chosenSubject.id }, "Failed to share chat")}
              >
                Add
              </Button>
            </Box>
            <Typography sx={{ fontSize: 12, fontWeight: 600, color: desktopTokens.text.secondary, mt: 2.5, mb: 0.5 }}>Shared with</Typography>
            {settings && settings.permissions.length === 0 && (
              <Typography sx={{ fontSize: 13, color: desktopTokens.text.muted }}>No shared users yet</Typography>
            )}
            {settings?.permissions.map((permission) => (
              <Box key={permission.id} sx={{ display: "flex", alignItems: "center", gap: 1, py: 0.25 }} data-testid="share-permission">
                <Box sx={{ flex: 1, minWidth: 0 }}>
                  <Typography noWrap sx={{ fontSize: 13 }}>{permission.subjectName}</Typography>
                  {permission.subjectEmail && <Typography noWrap sx={{ fontSize: 11, color: desktopTokens.text.muted }}>{permission.subjectEmail}</Typography>}
                </Box>
                <IconButton
                  size="small"
                  aria-label={`Remove ${permission.subjectName} access`}
                  disabled={loading}
                  onClick={() => change({ action: "remove", permissionId: permission.id }, "Failed to remove access")}
                >
                  <PersonRemove fontSize="small" />
                </IconButton>
              </Box>
            ))}
          </>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Done</Button>
      </DialogActions>
    </Dialog>
  );
}
