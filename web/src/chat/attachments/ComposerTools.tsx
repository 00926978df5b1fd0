import AttachFile from "@mui/icons-material/AttachFile";
import Mic from "@mui/icons-material/Mic";
import StopCircle from "@mui/icons-material/StopCircle";
import IconButton from "@mui/material/IconButton";
import Tooltip from "@mui/material/Tooltip";
import { useRef } from "react";
import type { ComposerAddOns } from "./ComposerAddOns";
import { chooserAccept } from "./rules";

export interface ComposerToolsProps {
  addOns: ComposerAddOns;
  canEdit: boolean;
  /** The agent is idle (voice input starts only then). */
  idle: boolean;
  recording: boolean;
  transcribing: boolean;
  /** The model's facts changed: the props carry them so the controls re-render. */
  factsKey: string;
}

/** The attach and microphone buttons left of the message field. */
export function ComposerTools({ addOns, canEdit, idle, recording, transcribing }: ComposerToolsProps) {
  const chooser = useRef<HTMLInputElement>(null);
  const capabilities = addOns.facts?.capabilities ?? null;
  const attach = addOns.control();
  const micAllowed = recording || (idle && canEdit && !transcribing);

  return (
    <>
      <input
        ref={chooser}
        type="file"
        multiple
        hidden
        data-testid="attach-input"
        accept={capabilities ? chooserAccept(capabilities) : undefined}
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = "";
          if (files.length > 0) addOns.addFiles(files);
        }}
      />
      <Tooltip title={attach.tooltip}>
        <span>
          <IconButton
            size="small"
            aria-label="Attach file"
            aria-disabled={!attach.enabled}
            onClick={() => {
              if (attach.refusal) addOns.tray.reportError(attach.refusal);
              else if (attach.enabled) chooser.current?.click();
            }}
            sx={{ opacity: attach.enabled ? 1 : 0.5 }}
          >
            <AttachFile fontSize="small" />
          </IconButton>
        </span>
      </Tooltip>
      <Tooltip title={recording ? "Stop recording" : transcribing ? "Transcribing" : "Voice input"}>
        <span>
          <IconButton
            size="small"
            aria-label={recording ? "Stop recording" : "Voice input"}
            aria-pressed={recording}
            disabled={!micAllowed}
            color={recording ? "error" : "default"}
            onClick={() => void addOns.voice.toggle()}
          >
            {recording ? <StopCircle fontSize="small" /> : <Mic fontSize="small" />}
          </IconButton>
        </span>
      </Tooltip>
    </>
  );
}
