// The chat service's records as the agent page reads them. Every field is read defensively: a snapshot is
// outside input, and a malformed field falls back to "absent" instead of breaking the transcript.
import { isJsonObject } from "../kit/json";

export interface Usage {
  inputTokens?: number;
  totalTokens?: number;
}

export interface TurnMetadata {
  source?: string;
  triggerRunLogId?: string;
  jobId?: string;
  optimistic?: boolean;
}

export interface Block {
  id: string;
  turnId?: string;
  sequence: number;
  type: string;
  state?: string;
  body?: string;
  toolName?: string;
  toolCallId?: string;
  toolInput?: unknown;
  toolOutput?: unknown;
  toolIsError?: boolean;
  fileAssetId?: string;
  mediaType?: string;
  filename?: string;
  redacted?: boolean;
  providerMetadata?: unknown;
  content?: unknown;
  createdAt?: string;
  updatedAt?: string;
}

export interface Turn {
  id: string;
  sessionId?: string;
  workspaceId?: string;
  sequence: number;
  actor: string;
  status?: string;
  model?: string;
  usage?: Usage;
  metadata?: TurnMetadata;
  errorMessage?: string;
  startedAt?: string;
  completedAt?: string;
  createdAt?: string;
  updatedAt?: string;
  blocks: Block[];
  citations?: unknown;
}

export interface Checkpoint {
  id: string;
  coversThroughSequence: number;
}

export interface ChatSnapshot {
  id: string;
  status: string | null;
  errorMessage?: string;
  turns: Turn[];
  hasMoreTurns: boolean;
  tokensBeforeTurns: number;
  compactionCheckpoints: Checkpoint[];
  canEdit: boolean;
  canAdmin: boolean;
  legacyReadOnly: boolean;
  ownerName?: string;
  subagentId?: string;
  subagentLabel?: string;
  label?: string;
  model?: string;
  createdAt?: string;
  updatedAt?: string;
}

export const TERMINAL_STATUSES = new Set(["completed", "failed", "cancelled", "compaction_failed"]);
export const BUSY_STATUSES = new Set(["processing", "running", "cancelling", "compacting"]);
export const WORKING_BLOCK_STATES = new Set([
  "pending",
  "queued",
  "running",
  "dispatched",
  "streaming",
  "input_streaming",
  "input_ready",
  "preliminary",
]);
export const FINISHED_BLOCK_STATES = new Set(["succeeded", "failed", "cancelled", "done"]);

export type Json = Record<string, unknown>;

export function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function finite(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/** The first of the given keys that holds a text (camelCase first, snake_case fall-backs after it). */
function textOf(record: Json, ...keys: string[]): string | undefined {
  for (const key of keys) {
    const value = text(record[key]);
    if (value !== undefined) return value;
  }
  return undefined;
}

function readBlock(raw: unknown, index: number): Block | null {
  if (!isJsonObject(raw)) return null;
  return {
    id: text(raw.id) ?? `block-${index}`,
    turnId: text(raw.turnId),
    sequence: finite(raw.sequence) ?? index,
    type: text(raw.type) ?? "unknown",
    state: text(raw.state),
    body: text(raw.body),
    toolName: text(raw.toolName),
    toolCallId: text(raw.toolCallId),
    toolInput: raw.toolInput,
    toolOutput: raw.toolOutput,
    toolIsError: raw.toolIsError === true,
    fileAssetId: text(raw.fileAssetId),
    mediaType: text(raw.mediaType),
    filename: text(raw.filename),
    redacted: raw.redacted === true,
    providerMetadata: raw.providerMetadata,
    content: raw.content,
    createdAt: text(raw.createdAt),
    updatedAt: text(raw.updatedAt),
  };
}

export function readTurn(raw: unknown, index: number): Turn | null {
  if (!isJsonObject(raw)) return null;
  const usage = isJsonObject(raw.usage)
    ? { inputTokens: finite(raw.usage.inputTokens), totalTokens: finite(raw.usage.totalTokens) }
    : undefined;
  const metadata = isJsonObject(raw.metadata)
    ? {
        source: text(raw.metadata.source),
        triggerRunLogId: text(raw.metadata.triggerRunLogId),
        jobId: text(raw.metadata.jobId),
        optimistic: raw.metadata.optimistic === true,
      }
    : undefined;
  const blocks = Array.isArray(raw.blocks)
    ? raw.blocks.map(readBlock).filter((block): block is Block => block !== null)
    : [];
  return {
    id: text(raw.id) ?? `turn-${index}`,
    sessionId: text(raw.sessionId),
    workspaceId: text(raw.workspaceId),
    sequence: finite(raw.sequence) ?? index,
    actor: text(raw.actor) ?? "system",
    status: text(raw.status),
    model: text(raw.model),
    usage,
    metadata,
    errorMessage: text(raw.errorMessage),
    startedAt: text(raw.startedAt),
    completedAt: text(raw.completedAt),
    createdAt: text(raw.createdAt),
    updatedAt: text(raw.updatedAt),
    blocks,
    citations: raw.citations,
  };
}

export function readTurns(raw: unknown): Turn[] {
  return Array.isArray(raw) ? raw.map(readTurn).filter((turn): turn is Turn => turn !== null) : [];
}

/** A snapshot answer read field by field; null when it is not an object with an id. */
export function readSnapshot(raw: unknown): ChatSnapshot | null {
  if (!isJsonObject(raw) || typeof raw.id !== "string") return null;
  const checkpoints = Array.isArray(raw.compactionCheckpoints)
    ? raw.compactionCheckpoints.flatMap((entry): Checkpoint[] => {
        if (!isJsonObject(entry) || typeof entry.id !== "string") return [];
        const covers = finite(entry.coversThroughSequence);
        return covers === undefined ? [] : [{ id: entry.id, coversThroughSequence: covers }];
      })
    : [];
  return {
    id: raw.id,
    status: text(raw.status) ?? null,
    errorMessage: textOf(raw, "errorMessage", "error_message"),
    turns: readTurns(raw.turns),
    hasMoreTurns: raw.hasMoreTurns === true,
    tokensBeforeTurns: finite(raw.tokensBeforeTurns) ?? 0,
    compactionCheckpoints: checkpoints,
    canEdit: raw.canEdit === true,
    canAdmin: raw.canAdmin === true,
    legacyReadOnly: (raw.legacyReadOnly ?? raw.legacy_read_only) === true,
    ownerName: textOf(raw, "ownerName", "owner_name"),
    subagentId: textOf(raw, "subagentId", "subagent_id"),
    subagentLabel: textOf(raw, "subagentLabel", "subagent_label"),
    label: text(raw.label),
    model: textOf(raw, "model", "currentModel", "current_model"),
    createdAt: textOf(raw, "createdAt", "created_at"),
    updatedAt: textOf(raw, "updatedAt", "updated_at"),
  };
}

export function isBusyStatus(status: string | null | undefined): boolean {
  return status !== null && status !== undefined && BUSY_STATUSES.has(status);
}

export function isTerminalStatus(status: string | null | undefined): boolean {
  return status !== null && status !== undefined && TERMINAL_STATUSES.has(status);
}

/**
 * The status the page shows: a "cancelled" chat still reads "cancelling" while any of its work is still
 * under way (a turn pending or streaming, or a working block other than a tool call whose result finished).
 */
export function deriveStatus(status: string | null, turns: Turn[]): string | null {
  if (status !== "cancelled") return status;
  // A call's result may arrive in a later turn than the call itself.
  const finishedCalls = new Set(
    turns.flatMap((turn) =>
      turn.blocks
        .filter((block) => block.type === "tool_result" && block.state && FINISHED_BLOCK_STATES.has(block.state))
        .map((block) => block.toolCallId),
    ),
  );
  for (const turn of turns) {
    if (turn.status === "pending" || turn.status === "streaming") return "cancelling";
    for (const block of turn.blocks) {
      if (!block.state || !WORKING_BLOCK_STATES.has(block.state)) continue;
      if (block.type === "tool_call" && finishedCalls.has(block.toolCallId)) continue;
      return "cancelling";
    }
  }
  return status;
}

/** The error shown above the composer for a chat in this status. */
export function streamErrorOf(status: string | null, errorMessage?: string): string | null {
  if (status === "failed") return errorMessage || "Background task failed";
  if (status === "compaction_failed") return errorMessage || "Chat compaction failed. Run /compact again.";
  if (status === "cancelled") return "Task was cancelled";
  return null;
}

export function isOptimistic(turn: Turn): boolean {
  return turn.id.startsWith("optimistic-");
}
