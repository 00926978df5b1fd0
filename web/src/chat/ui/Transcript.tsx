import KeyboardArrowDown from "@mui/icons-material/KeyboardArrowDown";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import ButtonBase from "@mui/material/ButtonBase";
import Chip from "@mui/material/Chip";
import Collapse from "@mui/material/Collapse";
import Divider from "@mui/material/Divider";
import Skeleton from "@mui/material/Skeleton";
import Snackbar from "@mui/material/Snackbar";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { createContext, memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { fetchJson } from "../../bridge/fetchJson";
import { desktopTokens, initialsOf, LetterAvatar, ScreenshotViewer } from "../../kit";
import { errorTextOf, invokeNative } from "../../native/native";
import { formatClock, formatElapsed, formatTokens } from "../format";
import type { Checkpoint, Turn } from "../records";
import { agentReportOf } from "../report";
import { agentNodes, fileChipLabel, groupSpan, isStepNode, type AgentNode } from "../steps";
import { isScreenshot, outputFilesOf, previewPathOf } from "../tools";
import { estimatedItemHeight, groupTurns, newestItemsStart, type TranscriptItem } from "../transcript";
import { ChatMarkdown, CitationContext } from "./ChatMarkdown";
import { GalleryContext } from "./gallery";
import { RemoteDesktopCard, ReportCard, ToolStepCard } from "./StepCards";

export const USAGE_EXPLANATION =
  "Context: latest reported model-call input tokens, including cached input. Total: cumulative input and output tokens across all calls in this chat, including cached input. Context updates when a call reports usage.";
export const CITATION_INVALID_TEXT = "This document citation is invalid.";
const BOTTOM_SLACK_PX = 50;
const OLDER_PREFETCH_PX = 600;
const NOTICE_MS = 6000;
// A chat of more than DRAWN_WHOLE_ITEMS items draws only its newest items (about NEWEST_ITEMS_PX of them) at
// first and every other item once it comes within REVEAL_MARGIN_PX of the view; an item once drawn stays. A
// shorter chat is drawn whole, so all of it is in the page for find and for assistive technology.
const DRAWN_WHOLE_ITEMS = 40;
const NEWEST_ITEMS_PX = 1000;
const REVEAL_MARGIN_PX = 1200;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export interface TranscriptProps {
  turns: Turn[];
  checkpoints: Checkpoint[];
  hasMoreTurns: boolean;
  tokensBeforeTurns: number;
  olderLoading?: boolean;
  olderError?: string | null;
  onLoadOlder?: () => void;
  busy: boolean;
  cancelling: boolean;
  processingLabel?: string;
  agentLabel: string;
  agentLabels?: ReadonlyMap<string, string>;
}

/** The document id of a citation target, or null when it is not "citation://doc/" + a canonical UUID. */
export function citationDocumentId(target: string): string | null {
  const prefix = "citation://doc/";
  if (!target.startsWith(prefix)) return null;
  let id: string;
  try {
    id = decodeURIComponent(target.slice(prefix.length));
  } catch {
    return null;
  }
  return UUID.test(id.toLowerCase()) ? id : null;
}

function useCitations(setNotice: (text: string) => void) {
  const busy = useRef(false);
  return useCallback(
    (target: string) => {
      if (busy.current) return;
      const id = citationDocumentId(target);
      if (!id) {
        setNotice(CITATION_INVALID_TEXT);
        return;
      }
      busy.current = true;
      fetchJson<{ url?: unknown }>(`/api/documents/${encodeURIComponent(id)}/download`)
        .then((answer) => {
          if (typeof answer?.url !== "string") throw new Error("Mireva returned an unexpected response. Please retry.");
          return invokeNative("open_external", { url: answer.url });
        })
        .catch((error: unknown) => setNotice(errorTextOf(error)))
        .finally(() => {
          busy.current = false;
        });
    },
    [setNotice],
  );
}

interface Shot {
  id: string;
  name: string;
}

// A turn's screenshots are read once per turn record: the list is rebuilt on every change of a long chat.
const turnShots = new WeakMap<Turn, Shot[]>();

function screenshotsOfTurn(turn: Turn): Shot[] {
  let shots = turnShots.get(turn);
  if (!shots) {
    shots = [];
    for (const block of [...turn.blocks].sort((a, b) => a.sequence - b.sequence)) {
      if (block.type !== "tool_result") continue;
      for (const file of outputFilesOf(block.toolOutput)) {
        if (isScreenshot(file)) shots.push({ id: file.fileAssetId, name: file.filename });
      }
    }
    turnShots.set(turn, shots);
  }
  return shots;
}

function screenshotsOf(turns: Turn[]): Shot[] {
  const shots: Shot[] = [];
  const seen = new Set<string>();
  for (const turn of [...turns].sort((a, b) => a.sequence - b.sequence)) {
    for (const shot of screenshotsOfTurn(turn)) {
      if (!seen.has(shot.id)) {
        seen.add(shot.id);
        shots.push(shot);
      }
    }
  }
  return shots;
}

function Dots() {
  const [frame, setFrame] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setFrame((f) => (f + 1) % 4), 400);
    return () => clearInterval(timer);
  }, []);
  return <span aria-hidden="true">{".".repeat(frame)}</span>;
}

function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

function FileChip({ label }: { label: string }) {
  return <Chip size="small" label={label} variant="outlined" sx={{ mr: 0.5, mt: 0.5, maxWidth: "100%" }} />;
}

type AgentItemProps = {
  turns: Turn[];
  runningTotal?: number;
  busy: boolean;
  cancelling: boolean;
  last: boolean;
  processingLabel?: string;
  agentLabel: string;
  agentLabels: ReadonlyMap<string, string>;
};

// Grouping builds a new array of turns on every change of the transcript, so an item compares its turns one by
// one: appending a turn then renders the new item, not every item of a long chat again.
function sameAgentItem(a: AgentItemProps, b: AgentItemProps): boolean {
  return (
    a.turns.length === b.turns.length &&
    a.turns.every((turn, i) => turn === b.turns[i]) &&
    a.runningTotal === b.runningTotal &&
    a.busy === b.busy &&
    a.cancelling === b.cancelling &&
    a.last === b.last &&
    a.processingLabel === b.processingLabel &&
    a.agentLabel === b.agentLabel &&
    a.agentLabels === b.agentLabels
  );
}

const AgentItem = memo(function AgentItem({
  turns,
  runningTotal,
  busy,
  cancelling,
  last,
  processingLabel,
  agentLabel,
  agentLabels,
}: AgentItemProps) {
  const working = busy && last;
  const nodes = useMemo(() => agentNodes(turns), [turns]);
  const steps = nodes.filter(isStepNode);
  const finals = nodes.filter((node) => !isStepNode(node));
  const [toggled, setToggled] = useState<boolean | null>(null);
  const open = toggled ?? working;
  const now = useNow(working);
  const span = groupSpan(turns);
  const elapsed = span.start !== undefined ? formatElapsed((working ? now : (span.end ?? span.start)) - span.start) : null;
  const latestContext = [...turns].reverse().find((turn) => turn.usage?.inputTokens !== undefined)?.usage?.inputTokens;
  const heading = working ? (cancelling ? "Stopping" : "Working") : "Worked";
  const initials = useMemo(() => initialsOf(agentLabel || "Agent"), [agentLabel]);

  const renderNode = (node: AgentNode) => {
    switch (node.kind) {
      case "text":
        return <ChatMarkdown key={node.key} text={node.block.body ?? ""} />;
      case "muted":
        return (
          <Box key={node.key} sx={{ color: desktopTokens.text.secondary, "& p": { color: desktopTokens.text.secondary } }}>
            <ChatMarkdown text={node.block.body ?? ""} />
          </Box>
        );
      case "tool":
        return <ToolStepCard key={node.key} call={node.call} result={node.result} cancelling={cancelling && last} agentLabels={agentLabels} />;
      case "desktop":
        return <RemoteDesktopCard key={node.key} steps={node.steps} busy={working} cancelling={cancelling} />;
      case "file":
        return <FileChip key={node.key} label={fileChipLabel(node.block)} />;
    }
  };

  return (
    <Box sx={{ py: 1 }} data-testid="agent-item">
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, mb: 0.5 }}>
        <LetterAvatar size="small">{initials}</LetterAvatar>
        <Typography sx={{ fontSize: 13, fontWeight: 600 }}>{agentLabel || "Agent"}</Typography>
        <Typography sx={{ fontSize: 11, color: desktopTokens.text.muted }}>{formatClock(turns[0]?.createdAt)}</Typography>
        <Box sx={{ flex: 1 }} />
        {(latestContext !== undefined || runningTotal !== undefined) && (
          <Tooltip title={USAGE_EXPLANATION}>
            <Typography sx={{ fontSize: 11, color: desktopTokens.text.muted }}>
              {latestContext !== undefined && `${formatTokens(latestContext)} context`}
              {latestContext !== undefined && runningTotal !== undefined && " · "}
              {runningTotal !== undefined && `${formatTokens(runningTotal)} total`}
            </Typography>
          </Tooltip>
        )}
      </Box>
      {steps.length > 0 && (
        <Box sx={{ pl: 4 }}>
          <ButtonBase onClick={() => setToggled(!open)} sx={{ gap: 1, py: 0.25 }} aria-expanded={open}>
            <Typography sx={{ fontSize: 12, color: desktopTokens.text.secondary }}>{heading}</Typography>
            {elapsed && <Typography sx={{ fontSize: 12, color: desktopTokens.text.muted }}>{elapsed}</Typography>}
          </ButtonBase>
          {/* Folded steps are hidden from sight, find and assistive technology alike; they are drawn when first opened. */}
          <Collapse in={open} mountOnEnter>
            {steps.map(renderNode)}
          </Collapse>
        </Box>
      )}
      <Box sx={{ pl: 4 }}>{finals.map(renderNode)}</Box>
      {working && <WorkingIndicator label={processingLabel} />}
    </Box>
  );
}, sameAgentItem);

function WorkingIndicator({ label }: { label?: string }) {
  return (
    <Typography role="status" sx={{ pl: 4, fontSize: 12, color: desktopTokens.text.secondary }}>
      {label || "Working"}
      <Dots />
    </Typography>
  );
}

// A turn keeps its identity until it changes, so an unchanged question is not rendered again.
const UserItem = memo(function UserItem({ turn }: { turn: Turn }) {
  if (agentReportOf(turn)) return <ReportCard turn={turn} />;
  return (
    <Box sx={{ py: 1, display: "flex", flexDirection: "column", alignItems: "flex-end" }} data-testid="user-item">
      <Box sx={{ display: "flex", gap: 1, alignItems: "baseline" }}>
        <Typography sx={{ fontSize: 12, fontWeight: 600 }}>You</Typography>
        <Typography sx={{ fontSize: 11, color: desktopTokens.text.muted }}>{formatClock(turn.createdAt)}</Typography>
      </Box>
      <Box sx={{ maxWidth: "85%", background: "rgba(16, 185, 129, 0.10)", border: `1px solid ${desktopTokens.successBorder}`, borderRadius: 2, px: 1.5, py: 0.5 }}>
        {turn.blocks.map((block) =>
          block.type === "text" ? (
            <ChatMarkdown key={block.id} text={block.body ?? ""} />
          ) : block.type === "file" || block.type === "image" ? (
            <FileChip key={block.id} label={fileChipLabel(block)} />
          ) : null,
        )}
      </Box>
    </Box>
  );
});

/** One IntersectionObserver for every item not drawn yet: each is drawn once it comes near the view. */
class RowRevealer {
  private observer: IntersectionObserver | null = null;
  private readonly waiting = new Map<Element, () => void>();

  attach(root: Element) {
    this.observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const reveal = this.waiting.get(entry.target);
          if (entry.isIntersecting && reveal) {
            this.forget(entry.target);
            reveal();
          }
        }
      },
      { root, rootMargin: `${REVEAL_MARGIN_PX}px 0px` },
    );
    for (const element of this.waiting.keys()) this.observer.observe(element);
  }

  detach() {
    this.observer?.disconnect();
    this.observer = null;
  }

  watch(element: Element, reveal: () => void): () => void {
    this.waiting.set(element, reveal);
    this.observer?.observe(element);
    return () => this.forget(element);
  }

  private forget(element: Element) {
    this.waiting.delete(element);
    this.observer?.unobserve(element);
  }
}

const RevealerContext = createContext<RowRevealer | null>(null);

/** What every item of the transcript shows alike; one object while none of it changes. */
interface RowShared {
  busy: boolean;
  cancelling: boolean;
  processingLabel?: string;
  agentLabel: string;
  agentLabels: ReadonlyMap<string, string>;
}

interface RowProps {
  item: TranscriptItem;
  last: boolean;
  eager: boolean;
  estimate: number;
  shared: RowShared;
}

function ItemView({ item, last, shared }: { item: TranscriptItem; last: boolean; shared: RowShared }) {
  switch (item.kind) {
    case "user":
      return <UserItem turn={item.turn} />;
    case "checkpoint":
      return <CheckpointItem />;
    case "pending-agent":
      return (
        <Box sx={{ py: 1 }} data-testid="pending-agent">
          <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
            <LetterAvatar size="small">{initialsOf(shared.agentLabel || "Agent")}</LetterAvatar>
            <Typography sx={{ fontSize: 13, fontWeight: 600 }}>{shared.agentLabel || "Agent"}</Typography>
          </Box>
          <WorkingIndicator label={shared.processingLabel} />
        </Box>
      );
    case "agent":
      return (
        <AgentItem
          turns={item.turns}
          runningTotal={item.runningTotal}
          busy={shared.busy}
          cancelling={shared.cancelling}
          last={last}
          processingLabel={shared.processingLabel}
          agentLabel={shared.agentLabel}
          agentLabels={shared.agentLabels}
        />
      );
  }
}

// Grouping makes new item records on every change, so a row compares what its item shows: an append then
// renders the new row, not the hundreds before it.
function sameItem(a: TranscriptItem, b: TranscriptItem): boolean {
  if (a.kind !== b.kind || a.key !== b.key) return false;
  if (a.kind === "user" && b.kind === "user") return a.turn === b.turn;
  if (a.kind === "agent" && b.kind === "agent") {
    return a.runningTotal === b.runningTotal && a.turns.length === b.turns.length && a.turns.every((turn, i) => turn === b.turns[i]);
  }
  return true; // a checkpoint shows nothing of its record, a pending item only the shared labels
}

const DRAWN_ROW = { contain: "layout paint" } as const;

function sameRow(a: RowProps, b: RowProps): boolean {
  return a.last === b.last && a.eager === b.eager && a.estimate === b.estimate && a.shared === b.shared && sameItem(a.item, b.item);
}

/** An item, or until it has come near the view the space it is expected to take. */
const TranscriptRow = memo(
  function TranscriptRow({ item, last, eager, estimate, shared }: RowProps) {
    const revealer = useContext(RevealerContext);
    const row = useRef<HTMLDivElement>(null);
    const [drawn, setDrawn] = useState(eager);
    // Newer items push an item out of the newest ones; it stays drawn.
    if (eager && !drawn) setDrawn(true);
    useEffect(() => {
      const element = row.current;
      if (drawn || !element || !revealer) return undefined;
      return revealer.watch(element, () => setDrawn(true));
    }, [drawn, revealer]);
    // A drawn row contains its layout and paint, so what changes inside one (or a row appended after it) does not
    // lay out or repaint the rows around it.
    return (
      <div ref={row} data-transcript-row={drawn ? "drawn" : "waiting"} style={drawn ? DRAWN_ROW : { height: estimate }}>
        {drawn && <ItemView item={item} last={last} shared={shared} />}
      </div>
    );
  },
  sameRow,
);

// Rows go in blocks of about ROWS_PER_BLOCK by their turns' sequence, so an appended turn renders its own block
// and the transcript compares one block per BLOCK_TURNS turns, instead of rendering every row of a long chat
// again. A row never moves to another block: an older page makes blocks of its own in front.
const BLOCK_TURNS = 32;

interface Block {
  key: string;
  rows: RowProps[];
}

/** The rows in order, grouped by block; an item's place is its first turn's sequence, never less than the one before. */
function blocksOf(rows: RowProps[]): Block[] {
  const blocks: Block[] = [];
  let place = -Infinity;
  for (const row of rows) {
    place = Math.max(place, sequenceOf(row.item) ?? place);
    const key = Number.isFinite(place) ? `block-${Math.floor(place / BLOCK_TURNS)}` : "block-start";
    const open = blocks[blocks.length - 1];
    if (open && open.key === key) open.rows.push(row);
    else blocks.push({ key, rows: [row] });
  }
  return blocks;
}

function sequenceOf(item: TranscriptItem): number | undefined {
  switch (item.kind) {
    case "user":
      return item.turn.sequence;
    case "agent":
      return item.turns[0]?.sequence;
    case "checkpoint":
      return item.checkpoint.coversThroughSequence;
    case "pending-agent":
      return undefined;
  }
}

const TranscriptBlock = memo(
  function TranscriptBlock({ rows }: { rows: RowProps[] }) {
    return rows.map((row) => <TranscriptRow key={row.item.key} {...row} />);
  },
  (a, b) => a.rows.length === b.rows.length && a.rows.every((row, i) => sameRow(row, b.rows[i])),
);

function CheckpointItem() {
  return (
    <Divider sx={{ my: 1.5, fontSize: 11, color: desktopTokens.text.muted }} data-testid="checkpoint">
      Compaction checkpoint
    </Divider>
  );
}

/** The chat's transcript: pinned to the newest content while the user is at the bottom. */
export function Transcript(props: TranscriptProps) {
  const { turns, checkpoints, tokensBeforeTurns, busy, cancelling, hasMoreTurns, onLoadOlder } = props;
  const items: TranscriptItem[] = useMemo(
    () => groupTurns(turns, checkpoints, tokensBeforeTurns, busy),
    [turns, checkpoints, tokensBeforeTurns, busy],
  );
  const agentLabels = props.agentLabels ?? EMPTY_LABELS;
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const marker = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const [showJump, setShowJump] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const onCitation = useCitations(setNotice);

  const [chosenShot, setChosenShot] = useState<string | null>(null);
  const [galleryOpen, setGalleryOpen] = useState(false);
  // Only the open viewer needs the chat's screenshots; a long chat is not read through for them on every change.
  const shots = useMemo(() => (galleryOpen ? screenshotsOf(turns) : []), [galleryOpen, turns]);
  // By default the newest screenshot is shown; a newer one arriving becomes the default.
  const shotIndex = Math.max(0, chosenShot ? shots.findIndex((shot) => shot.id === chosenShot) : shots.length - 1);
  const gallery = useMemo(() => ({ open: (id: string) => { setChosenShot(id); setGalleryOpen(true); } }), []);

  // The scroller is laid out bottom up (see below), so its bottom is scroll position 0 and every position above it
  // is negative.
  const scrollToEnd = useCallback(() => {
    const el = scroller.current;
    if (el && el.scrollTop !== 0) el.scrollTop = 0;
  }, []);

  // Scroll anchoring of our own (the browser's is switched off, not every engine has it): away from the bottom,
  // the first item in view keeps its place when items above it are drawn, grow or arrive as an older page.
  const anchor = useRef<{ row: Element; top: number } | null>(null);
  const rememberAnchor = useCallback(() => {
    const el = scroller.current;
    const list = content.current;
    anchor.current = null;
    if (!el || !list) return;
    const viewTop = el.getBoundingClientRect().top;
    const rows = list.querySelectorAll(":scope > [data-transcript-row]");
    let low = 0;
    let high = rows.length - 1;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (rows[mid].getBoundingClientRect().bottom > viewTop) high = mid;
      else low = mid + 1;
    }
    const row = rows[low];
    if (row) anchor.current = { row, top: row.getBoundingClientRect().top - viewTop };
  }, []);
  const keepAnchor = useCallback(() => {
    const el = scroller.current;
    const kept = anchor.current;
    if (!el || !kept || !kept.row.isConnected) return;
    const moved = kept.row.getBoundingClientRect().top - el.getBoundingClientRect().top - kept.top;
    if (Math.abs(moved) >= 1) el.scrollTop += moved;
  }, []);

  const [revealer] = useState(() => new RowRevealer());
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return undefined;
    revealer.attach(el);
    return () => revealer.detach();
  }, [revealer]);

  useEffect(() => {
    const el = content.current;
    if (!el) return undefined;
    const follow = () => {
      if (atBottom.current) scrollToEnd();
      else keepAnchor();
    };
    const resize = new ResizeObserver(follow);
    resize.observe(el);
    const mutation = new MutationObserver(follow);
    mutation.observe(el, { childList: true, subtree: true, characterData: true });
    return () => {
      resize.disconnect();
      mutation.disconnect();
    };
  }, [scrollToEnd, keepAnchor]);

  useLayoutEffect(() => {
    if (atBottom.current) scrollToEnd();
    else keepAnchor();
  }, [items, scrollToEnd, keepAnchor]);

  useEffect(() => {
    const el = marker.current;
    if (!el || !hasMoreTurns || !onLoadOlder || props.olderLoading || props.olderError) return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) onLoadOlder();
      },
      { root: scroller.current, rootMargin: `${OLDER_PREFETCH_PX}px 0px 0px 0px` },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [hasMoreTurns, onLoadOlder, props.olderLoading, props.olderError]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    atBottom.current = -el.scrollTop <= BOTTOM_SLACK_PX;
    setShowJump(!atBottom.current);
    if (atBottom.current) anchor.current = null;
    else rememberAnchor();
  };

  const lastIndex = items.length - 1;
  const { processingLabel, agentLabel } = props;
  const shared = useMemo<RowShared>(
    () => ({ busy, cancelling, processingLabel, agentLabel, agentLabels }),
    [busy, cancelling, processingLabel, agentLabel, agentLabels],
  );
  const estimates = useMemo(() => items.map(estimatedItemHeight), [items]);
  // A tall window needs more of the newest items to fill its first frame.
  const newestStart = items.length > DRAWN_WHOLE_ITEMS ? newestItemsStart(estimates, Math.max(NEWEST_ITEMS_PX, 1.5 * window.innerHeight)) : 0;
  return (
    <CitationContext.Provider value={onCitation}>
      <GalleryContext.Provider value={gallery}>
        <Box sx={{ position: "relative", flex: 1, minHeight: 0, display: "flex" }}>
          {/* Laid out from the bottom up: a turn arriving at the bottom grows the scroller away from its scroll
              position, so following the newest content moves no scroll position (no scroll event, no second frame),
              and older turns arriving at the top leave the view where it is. The content's automatic bottom margin
              keeps a chat shorter than the window at its top. */}
          <Box
            ref={scroller}
            onScroll={onScroll}
            data-testid="transcript"
            sx={{ flex: 1, overflowY: "auto", overflowAnchor: "none", px: 2, display: "flex", flexDirection: "column-reverse" }}
          >
            <Box ref={content} sx={{ py: 1, flexShrink: 0, mb: "auto" }}>
              {hasMoreTurns && (
                <Box ref={marker} sx={{ py: 1 }}>
                  {props.olderLoading && <Skeleton variant="rounded" height={36} />}
                  {props.olderError && (
                    <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                      <Typography sx={{ fontSize: 12, color: desktopTokens.error }}>{props.olderError || "Failed to load earlier messages."}</Typography>
                      <Button size="small" onClick={onLoadOlder}>Retry</Button>
                    </Box>
                  )}
                </Box>
              )}
              {items.length === 0 && (
                <Typography sx={{ fontSize: 13, color: desktopTokens.text.muted, py: 2, textAlign: "center" }}>No messages yet.</Typography>
              )}
              <RevealerContext.Provider value={revealer}>
                {blocksOf(
                  items.map((item, index) => ({
                    item,
                    // Being last matters only while the chat works or stops; otherwise an append would draw the item before it again.
                    last: index === lastIndex && (busy || cancelling),
                    eager: index >= newestStart,
                    estimate: estimates[index],
                    shared,
                  })),
                ).map((block) => (
                  <TranscriptBlock key={block.key} rows={block.rows} />
                ))}
              </RevealerContext.Provider>
            </Box>
          </Box>
          {showJump && (
            <Button
              size="small"
              variant="contained"
              startIcon={<KeyboardArrowDown />}
              onClick={() => {
                atBottom.current = true;
                setShowJump(false);
                scrollToEnd();
              }}
              sx={{ position: "absolute", bottom: 8, left: "50%", transform: "translateX(-50%)" }}
            >
              Scroll to bottom
            </Button>
          )}
          {galleryOpen && shots.length > 0 && (
            <ScreenshotViewer
              src={previewPathOf({ fileAssetId: shots[shotIndex].id, filename: "", downloadUrl: "" })}
              alt={shots[shotIndex].name}
              index={shotIndex}
              count={shots.length}
              caption={`Screenshot ${shotIndex + 1} of ${shots.length}`}
              fullSizeHref={`/api/llm/v2/chat/files/${encodeURIComponent(shots[shotIndex].id)}/download`}
              onPrevious={() => setChosenShot(shots[Math.max(0, shotIndex - 1)].id)}
              onNext={() => setChosenShot(shots[Math.min(shots.length - 1, shotIndex + 1)].id)}
              onClose={() => setGalleryOpen(false)}
            />
          )}
          <Snackbar open={notice !== null} autoHideDuration={NOTICE_MS} onClose={() => setNotice(null)} message={notice ?? ""} />
        </Box>
      </GalleryContext.Provider>
    </CitationContext.Provider>
  );
}

const EMPTY_LABELS: ReadonlyMap<string, string> = new Map();
