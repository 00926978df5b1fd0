import ContentCopy from "@mui/icons-material/ContentCopy";
import ExpandLess from "@mui/icons-material/ExpandLess";
import ExpandMore from "@mui/icons-material/ExpandMore";
import Box from "@mui/material/Box";
import ButtonBase from "@mui/material/ButtonBase";
import Collapse from "@mui/material/Collapse";
import IconButton from "@mui/material/IconButton";
import LinearProgress from "@mui/material/LinearProgress";
import Link from "@mui/material/Link";
import Typography from "@mui/material/Typography";
import { type ReactNode, useContext, useLayoutEffect, useRef, useState } from "react";
import { desktopTokens, ResolvedImage } from "../../kit";
import { formatSize } from "../format";
import type { Block } from "../records";
import { agentReportOf, reportTitle, reportVerb } from "../report";
import {
  asText,
  isScreenshot,
  type OutputFile,
  outputFilesOf,
  parseTodoList,
  previewPathOf,
  remoteDesktopLabel,
  remoteDesktopStepState,
  safeHref,
  TODO_LABELS,
  todoCopyText,
  TOOL_STATE_LABELS,
  toolDuration,
  toolStepState,
  toolStepTitle,
  type ToolStepState,
} from "../tools";
import type { Turn } from "../records";
import { isJsonObject } from "../../kit/json";
import { ChatMarkdown } from "./ChatMarkdown";
import { GalleryContext } from "./gallery";

const STATE_COLOURS: Record<ToolStepState, string> = {
  queued: desktopTokens.text.muted,
  running: desktopTokens.info,
  waiting: desktopTokens.warning,
  cancelling: desktopTokens.warning,
  ok: desktopTokens.success,
  error: desktopTokens.error,
};

const cardSx = {
  border: `1px solid ${desktopTokens.border.default}`,
  borderRadius: 1.5,
  background: "rgba(24, 24, 27, 0.55)",
  my: 0.75,
  overflow: "hidden",
};

function CopyButton({ text, label }: { text: string; label: string }) {
  return (
    <IconButton
      size="small"
      aria-label={label}
      onClick={() => void navigator.clipboard?.writeText(text).catch(() => undefined)}
      sx={{ color: desktopTokens.text.muted, p: 0.25 }}
    >
      <ContentCopy sx={{ fontSize: 14 }} />
    </IconButton>
  );
}

function Detail({ title, value }: { title: string; value: string }) {
  return (
    <Box sx={{ mt: 1 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
        <Typography sx={{ fontSize: 11, fontWeight: 600, color: desktopTokens.text.secondary }}>{title}</Typography>
        <CopyButton text={value} label={`Copy ${title.toLowerCase()}`} />
      </Box>
      <Box
        component="pre"
        sx={{ m: 0, p: 1, maxHeight: 240, overflow: "auto", fontSize: 11.5, whiteSpace: "pre-wrap", overflowWrap: "anywhere", background: "rgba(0,0,0,0.35)", borderRadius: 1 }}
      >
        {value}
      </Box>
    </Box>
  );
}

function FileList({ files }: { files: OutputFile[] }) {
  const gallery = useContext(GalleryContext);
  const shots = files.filter(isScreenshot);
  const others = files.filter((file) => !isScreenshot(file));
  return (
    <>
      {shots.length > 0 && (
        <Box sx={{ display: "flex", gap: 1, flexWrap: "wrap", mt: 1 }}>
          {shots.map((file) => (
            <ButtonBase
              key={file.fileAssetId}
              aria-label={`Open ${file.filename}`}
              onClick={() => gallery?.open(file.fileAssetId)}
              sx={{ width: 120, borderRadius: 1, overflow: "hidden", border: `1px solid ${desktopTokens.border.default}` }}
            >
              <ResolvedImage src={previewPathOf(file)} alt={file.filename} />
            </ButtonBase>
          ))}
        </Box>
      )}
      {others.map((file) => {
        const href = safeHref(file.downloadUrl);
        return (
          <Box key={file.fileAssetId} sx={{ display: "flex", gap: 1, alignItems: "baseline", mt: 0.5, fontSize: 12 }}>
            <Typography sx={{ fontSize: 12 }}>{file.filename}</Typography>
            {file.sizeBytes !== undefined && (
              <Typography sx={{ fontSize: 11, color: desktopTokens.text.muted }}>{formatSize(file.sizeBytes)}</Typography>
            )}
            {href && (
              <Link href={href} target="_blank" rel="noopener noreferrer" sx={{ fontSize: 12 }}>
                Download
              </Link>
            )}
          </Box>
        );
      })}
    </>
  );
}

function CardHeader({
  title,
  right,
  open,
  onToggle,
}: {
  title: ReactNode;
  right?: ReactNode;
  open?: boolean;
  onToggle?: () => void;
}) {
  return (
    <ButtonBase
      onClick={onToggle}
      disabled={!onToggle}
      sx={{ width: "100%", justifyContent: "space-between", px: 1.25, py: 0.75, gap: 1, textAlign: "left" }}
    >
      <Typography component="span" sx={{ fontSize: 13, fontWeight: 500, flex: 1, minWidth: 0, overflowWrap: "anywhere" }}>
        {title}
      </Typography>
      {right}
      {onToggle && (open ? <ExpandLess sx={{ fontSize: 16 }} /> : <ExpandMore sx={{ fontSize: 16 }} />)}
    </ButtonBase>
  );
}

/** How tall the to-do list grows before it scrolls (about seven items). */
export const TODO_LIST_MAX_HEIGHT_PX = 168;

export function TodoCard({ call }: { call: Block }) {
  const list = parseTodoList(call);
  const items = useRef<HTMLUListElement | null>(null);
  const current = list ? list.items.findIndex((item) => item.status === "in_progress") : -1;
  // The list scrolls itself to the item under way; the transcript around it keeps its own place.
  useLayoutEffect(() => {
    const box = items.current;
    const item = current >= 0 ? (box?.children[current] as HTMLElement | undefined) : undefined;
    // The list is the items' offset parent (it is positioned), so an item's offsetTop is its place in the scroll.
    if (box && item) box.scrollTop = item.offsetTop;
  }, [current, list?.items.length]);
  if (!list) return null;
  const done = list.items.filter((item) => item.status === "completed").length;
  const progress = list.items.length ? (done / list.items.length) * 100 : 0;
  return (
    <Box sx={cardSx} data-testid="todo-card">
      <Box sx={{ display: "flex", alignItems: "center", px: 1.25, pt: 0.75 }}>
        <Typography sx={{ fontSize: 13, fontWeight: 500, flex: 1 }}>{list.title}</Typography>
        <CopyButton text={todoCopyText(list)} label="Copy to-do list" />
      </Box>
      <Typography sx={{ fontSize: 12, color: desktopTokens.text.secondary, px: 1.25 }}>{list.label}</Typography>
      <LinearProgress variant="determinate" value={progress} sx={{ mx: 1.25, my: 0.75, height: 4, borderRadius: 2 }} />
      <Box
        component="ul"
        ref={items}
        data-testid="todo-items"
        // A list taller than its box scrolls: the keyboard reaches it to scroll it (WebKit makes no scroller
        // focusable by itself).
        tabIndex={0}
        aria-label={list.label}
        sx={{ listStyle: "none", m: 0, px: 1.25, pb: 1, maxHeight: TODO_LIST_MAX_HEIGHT_PX, overflowY: "auto", position: "relative" }}
      >
        {list.items.map((item, index) => (
          <Box component="li" key={index} sx={{ display: "flex", gap: 1, fontSize: 12.5, py: 0.25 }}>
            <Typography component="span" sx={{ fontSize: 11, minWidth: 72, color: item.status === "completed" ? desktopTokens.success : item.status === "blocked" ? desktopTokens.error : item.status === "in_progress" ? desktopTokens.info : desktopTokens.text.muted }}>
              {TODO_LABELS[item.status]}
            </Typography>
            <Typography component="span" sx={{ fontSize: 12.5 }}>
              {item.label}
              {item.toolRecommendation && <Box component="span" sx={{ color: desktopTokens.text.muted }}> ({item.toolRecommendation})</Box>}
            </Typography>
          </Box>
        ))}
      </Box>
    </Box>
  );
}

export function ToolStepCard({
  call,
  result,
  cancelling,
  agentLabels,
}: {
  call?: Block;
  result?: Block;
  cancelling: boolean;
  agentLabels: ReadonlyMap<string, string>;
}) {
  const [open, setOpen] = useState(false);
  if (call && parseTodoList(call)) return <TodoCard call={call} />;
  const state = toolStepState(call, result, cancelling);
  const duration = toolDuration(call, result, state);
  const files = outputFilesOf(result?.toolOutput);
  const input = asText(call?.toolInput);
  const output = asText(result?.toolOutput ?? call?.toolOutput);
  return (
    <Box sx={cardSx} data-testid="tool-step">
      <CardHeader
        title={toolStepTitle(call, agentLabels)}
        open={open}
        onToggle={() => setOpen(!open)}
        right={
          <>
            {duration && <Typography component="span" sx={{ fontSize: 11, color: desktopTokens.text.muted }}>{duration}</Typography>}
            <Typography component="span" sx={{ fontSize: 11, color: STATE_COLOURS[state] }}>{TOOL_STATE_LABELS[state]}</Typography>
          </>
        }
      />
      <Collapse in={open} unmountOnExit>
        <Box sx={{ px: 1.25, pb: 1 }}>
          {call && <Detail title="Input" value={input} />}
          {(result || call?.toolOutput !== undefined) && <Detail title="Output" value={output} />}
          <FileList files={files} />
        </Box>
      </Collapse>
    </Box>
  );
}

export function RemoteDesktopCard({
  steps,
  busy,
  cancelling,
}: {
  steps: { call: Block; result?: Block }[];
  busy: boolean;
  cancelling: boolean;
}) {
  const states = steps.map((step) => remoteDesktopStepState(step.call, step.result, !busy));
  const starting = desktopStarting(steps);
  let heading: string | null = null;
  if (busy) heading = starting ? (starting.error ? "Failed" : "Waiting for desktop") : cancelling ? "Stopping" : "Working";
  else if (states.some((s) => s === "Cancelled" || s === "Interrupted")) heading = "Stopped";
  else if (starting?.error) heading = "Failed";
  else if (states.some((s) => s === "Failed")) heading = "Finished with errors";
  else if (starting) heading = "Desktop not ready";
  return (
    <Box sx={cardSx} data-testid="remote-desktop">
      <CardHeader
        title="Remote desktop steps"
        right={heading && <Typography component="span" sx={{ fontSize: 11, color: desktopTokens.text.secondary }}>{heading}</Typography>}
      />
      <Box component="ol" sx={{ m: 0, pl: 4, pr: 1.25, pb: 1 }}>
        {steps.map((step, index) => (
          <Box component="li" key={step.call.id} sx={{ fontSize: 12.5, py: 0.25 }}>
            {remoteDesktopLabel(step.call)}
            {states[index] && (
              <Box component="span" sx={{ ml: 1, fontSize: 11, color: states[index] === "Failed" ? desktopTokens.error : desktopTokens.warning }}>
                {states[index]}
              </Box>
            )}
          </Box>
        ))}
      </Box>
    </Box>
  );
}

function outputObject(output: unknown): Record<string, unknown> | null {
  if (isJsonObject(output)) return output;
  if (typeof output !== "string") return null;
  try {
    const value: unknown = JSON.parse(output);
    return isJsonObject(value) ? value : null;
  } catch {
    return null;
  }
}

/** The newest desktop description among the outputs: a desktop asked to run that is still coming up. */
function desktopStarting(steps: { call: Block; result?: Block }[]): { error?: string } | null {
  for (let i = steps.length - 1; i >= 0; i -= 1) {
    const output = outputObject(steps[i].result?.toolOutput);
    if (!output) continue;
    const desktops = Array.isArray(output.desktops) ? output.desktops : isJsonObject(output.desktop) ? [output.desktop] : null;
    if (!desktops) continue;
    const starting = desktops.find(
      (d) => isJsonObject(d) && d.desired_status === "running" && (d.observed_status === "queued" || d.observed_status === "starting"),
    );
    if (!isJsonObject(starting)) return null;
    return { error: typeof starting.last_error === "string" && starting.last_error ? starting.last_error : undefined };
  }
  return null;
}

const DETAIL_ROWS: [string, string][] = [
  ["Run chat", "runChatId"],
  ["Trigger", "triggerId"],
  ["Sub-agent", "subagentId"],
  ["Intent", "intentId"],
  ["Parent tool call", "parentToolCallId"],
  ["Completed", "completedAt"],
];

export function ReportCard({ turn }: { turn: Turn }) {
  const report = agentReportOf(turn);
  const failed = report?.attributes.status === "failed";
  const [open, setOpen] = useState(failed);
  if (!report) return null;
  const a = report.attributes;
  const togglable = Boolean(report.output || a.error);
  const runHref = a.runChatId ? `/ai/${encodeURIComponent(a.runChatId)}` : safeHref(a.runUrl);
  return (
    <Box sx={cardSx} data-testid="report-card">
      <Box sx={{ px: 1.25, py: 0.75, display: "flex", flexWrap: "wrap", gap: 0.75, alignItems: "baseline" }}>
        <Typography sx={{ fontSize: 13, fontWeight: 600 }}>{a.subagent || "Sub-agent"}</Typography>
        <Typography sx={{ fontSize: 13, color: failed ? desktopTokens.error : desktopTokens.text.secondary }}>{reportVerb(a.status)}</Typography>
        <Typography sx={{ fontSize: 13 }}>{reportTitle(a)}</Typography>
        <Box sx={{ flex: 1 }} />
        {togglable && (
          <Link component="button" type="button" onClick={() => setOpen(!open)} sx={{ fontSize: 12 }}>
            {open ? "Hide report" : "View report"}
          </Link>
        )}
        {runHref && (
          <Link href={runHref} target="_blank" rel="noopener noreferrer" sx={{ fontSize: 12 }}>
            Open full run
          </Link>
        )}
      </Box>
      <Collapse in={open || !togglable}>
        <Box sx={{ px: 1.25, pb: 1 }}>
          {report.deliveryInstructions && <Section title="Delivery brief" text={report.deliveryInstructions} />}
          {report.output && <Section title="Output" text={report.output} />}
          {a.error && <Typography sx={{ fontSize: 12.5, color: desktopTokens.error, mt: 1 }}>{a.error}</Typography>}
          {report.note && <Typography sx={{ fontSize: 12.5, color: desktopTokens.text.secondary, mt: 1 }}>{report.note}</Typography>}
          {report.truncated && (
            <Typography sx={{ fontSize: 12, color: desktopTokens.warning, mt: 1 }}>
              Output was cut for length. The full transcript is in the run chat.
            </Typography>
          )}
          {DETAIL_ROWS.some(([, key]) => a[key]) && (
            <Box sx={{ mt: 1 }}>
              <Typography sx={{ fontSize: 11, fontWeight: 600, color: desktopTokens.text.secondary }}>Details</Typography>
              {DETAIL_ROWS.filter(([, key]) => a[key]).map(([label, key]) => (
                <Typography key={key} sx={{ fontSize: 12 }}>
                  <Box component="span" sx={{ color: desktopTokens.text.muted }}>{label}: </Box>
                  {a[key]}
                </Typography>
              ))}
            </Box>
          )}
        </Box>
      </Collapse>
    </Box>
  );
}

function Section({ title, text }: { title: string; text: string }) {
  return (
    <Box sx={{ mt: 1 }}>
      <Typography sx={{ fontSize: 11, fontWeight: 600, color: desktopTokens.text.secondary }}>{title}</Typography>
      <ChatMarkdown text={text} />
    </Box>
  );
}
