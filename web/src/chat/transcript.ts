import { type Checkpoint, isOptimistic, type Turn } from "./records";

export type TranscriptItem =
  | { kind: "user"; key: string; turn: Turn }
  | { kind: "agent"; key: string; turns: Turn[]; runningTotal?: number }
  | { kind: "checkpoint"; key: string; checkpoint: Checkpoint }
  | { kind: "pending-agent"; key: string };

function runKeyOf(turn: Turn): string | undefined {
  return turn.metadata?.triggerRunLogId ?? turn.metadata?.jobId;
}

function wholeTokens(turn: Turn): number {
  const total = turn.usage?.totalTokens;
  return typeof total === "number" && Number.isFinite(total) ? Math.max(0, Math.floor(total)) : 0;
}

/**
 * The turns as the transcript shows them: user turns alone, consecutive agent turns of one run together,
 * compaction checkpoints after the turn they cover, and a pending agent item while the chat works.
 */
export function groupTurns(
  turnsIn: Turn[],
  checkpointsIn: Checkpoint[],
  tokensBefore: number,
  busy: boolean,
): TranscriptItem[] {
  const turns = [...turnsIn].sort((a, b) => a.sequence - b.sequence);
  const first = turns[0]?.sequence;
  const pending = checkpointsIn
    .filter((checkpoint) => first === undefined || checkpoint.coversThroughSequence >= first)
    .sort((a, b) => a.coversThroughSequence - b.coversThroughSequence);

  const items: TranscriptItem[] = [];
  let total = Number.isFinite(tokensBefore) ? Math.max(0, Math.floor(tokensBefore)) : 0;
  // The total a group shows is the one reached by its own last turn, not by what came after it.
  let group: { turns: Turn[]; runKey: string | undefined; total: number } | null = null;
  const closeGroup = () => {
    if (!group) return;
    items.push({ kind: "agent", key: `agent-${group.turns[0].id}`, turns: group.turns, runningTotal: group.total || undefined });
    group = null;
  };

  for (const turn of turns) {
    total += wholeTokens(turn);
    if (turn.actor === "user") {
      closeGroup();
      items.push({ kind: "user", key: `user-${turn.id}`, turn });
    } else if (turn.actor === "assistant") {
      const runKey = runKeyOf(turn);
      if (group && group.runKey !== runKey) closeGroup();
      if (group) group.turns.push(turn);
      else group = { turns: [turn], runKey, total };
      group.total = total;
    }
    while (pending.length > 0 && pending[0].coversThroughSequence <= turn.sequence) {
      closeGroup();
      const checkpoint = pending.shift()!;
      items.push({ kind: "checkpoint", key: `checkpoint-${checkpoint.id}`, checkpoint });
    }
  }
  closeGroup();
  for (const checkpoint of pending) items.push({ kind: "checkpoint", key: `checkpoint-${checkpoint.id}`, checkpoint });
  if (busy && items[items.length - 1]?.kind !== "agent") items.push({ kind: "pending-agent", key: "pending-agent" });
  return items;
}

export interface LoadedTurns {
  turns: Turn[];
  hasMore: boolean;
  tokensBefore: number;
}

function loadedRange(turns: Turn[]): { first: number; last: number } | null {
  const loaded = turns.filter((turn) => !isOptimistic(turn)).map((turn) => turn.sequence);
  if (loaded.length === 0) return null;
  return { first: Math.min(...loaded), last: Math.max(...loaded) };
}

/**
 * A snapshot replaces the transcript, except that older pages the user already loaded stay in front of it
 * when the snapshot starts inside (or right after) the loaded range. Optimistic turns never count as loaded.
 */
export function mergeSnapshot(current: LoadedTurns, snapshot: LoadedTurns): LoadedTurns {
  const range = loadedRange(current.turns);
  const start = snapshot.turns.length > 0 ? Math.min(...snapshot.turns.map((turn) => turn.sequence)) : undefined;
  if (!snapshot.hasMore || !range || start === undefined || start <= range.first || start > range.last + 1) {
    return snapshot;
  }
  const kept = current.turns.filter((turn) => !isOptimistic(turn) && turn.sequence < start);
  return { turns: [...kept, ...snapshot.turns], hasMore: current.hasMore, tokensBefore: current.tokensBefore };
}

/** An older page goes in front of the loaded turns and brings its own paging state. */
export function mergeOlderPage(current: LoadedTurns, page: LoadedTurns): LoadedTurns {
  const range = loadedRange(current.turns);
  const older = range ? page.turns.filter((turn) => turn.sequence < range.first) : page.turns;
  return { turns: [...older, ...current.turns], hasMore: page.hasMore, tokensBefore: page.tokensBefore };
}

// Heights the transcript assumes for an item it has not drawn yet. They only size the space held for it until
// it comes near the view; the transcript keeps the view where it was when the real height differs.
const LINE_PX = 20;
const CHARS_PER_LINE = 56;
const USER_ITEM_PX = 52;
const AGENT_ITEM_PX = 44;
const STEPS_TOGGLE_PX = 24;
const CARD_PX = 40;
const CHECKPOINT_PX = 40;
const turnHeights = new WeakMap<Turn, { height: number; steps: boolean }>();

function textLines(text: string): number {
  let lines = 0;
  for (const line of text.split("\n")) lines += Math.max(1, Math.ceil(line.length / CHARS_PER_LINE));
  return lines;
}

/** The height of a turn's text and file chips, and whether it has steps (tool calls, reasoning) to fold away. */
function turnHeight(turn: Turn): { height: number; steps: boolean } {
  const known = turnHeights.get(turn);
  if (known) return known;
  const measured = { height: 0, steps: false };
  for (const block of turn.blocks) {
    if (block.type === "text" || block.type === "refusal") measured.height += textLines(block.body ?? "") * LINE_PX;
    else if (block.type === "file" || block.type === "image") measured.height += CARD_PX;
    else measured.steps = true;
  }
  turnHeights.set(turn, measured);
  return measured;
}

/** A rough height in pixels of an item, for the space it holds before it is drawn. */
export function estimatedItemHeight(item: TranscriptItem): number {
  switch (item.kind) {
    case "user":
      return USER_ITEM_PX + turnHeight(item.turn).height;
    case "agent": {
      let height = AGENT_ITEM_PX;
      let steps = false;
      for (const turn of item.turns) {
        const measured = turnHeight(turn);
        height += measured.height;
        steps ||= measured.steps;
      }
      return steps ? height + STEPS_TOGGLE_PX : height;
    }
    case "checkpoint":
      return CHECKPOINT_PX;
    case "pending-agent":
      return AGENT_ITEM_PX;
  }
}

/**
 * The index of the first of the newest items that together fill `budgetPx` by their estimated heights (at least
 * the last item): those are drawn at once, since a chat opens at its newest message.
 */
export function newestItemsStart(heights: readonly number[], budgetPx: number): number {
  let start = heights.length;
  let filled = 0;
  while (start > 0 && (filled < budgetPx || start === heights.length)) {
    start -= 1;
    filled += heights[start];
  }
  return start;
}
