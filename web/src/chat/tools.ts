import { formatDelay, formatDurationMs } from "./format";
import { type Block, FINISHED_BLOCK_STATES, isObject, type Json, text, WORKING_BLOCK_STATES } from "./records";

export type ToolStepState = "queued" | "running" | "waiting" | "cancelling" | "ok" | "error";

export const TOOL_STATE_LABELS: Record<ToolStepState, string> = {
  queued: "Queued",
  running: "Running",
  waiting: "Waiting",
  cancelling: "Stopping",
  ok: "Complete",
  error: "Failed",
};

const CANCELLED_OUTPUT = "Tool execution was cancelled before completion.";
const TODO_TOOLS = new Set(["remember_project_workflow_plan", "update_project_workflow_plan_state"]);
const DELAYED_TOOL = "execute_tool_after_delay";

/** Tool input or output as the user reads it: text as is, anything else as JSON indented by 2. */
export function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined) return "";
  try {
    return JSON.stringify(value, null, 2) ?? "";
  } catch {
    return String(value);
  }
}

/** The tool a call really runs: `execute_tool` and its delayed form name it by `slug`. */
export function effectiveTool(call: Block | undefined): { name: string | undefined; input: Json | undefined } {
  const input = isObject(call?.toolInput) ? call.toolInput : undefined;
  if ((call?.toolName === "execute_tool" || call?.toolName === DELAYED_TOOL) && typeof input?.slug === "string") {
    return { name: input.slug, input: isObject(input.params) ? input.params : input };
  }
  return { name: call?.toolName, input };
}

export function toolStepState(call: Block | undefined, result: Block | undefined, chatCancelling: boolean): ToolStepState {
  const cancelled =
    call?.state === "cancelled" || result?.state === "cancelled" || asText(result?.toolOutput ?? call?.toolOutput).includes(CANCELLED_OUTPUT);
  const unfinished = !result && (!call?.state || WORKING_BLOCK_STATES.has(call.state));
  if (chatCancelling && (cancelled || unfinished)) return "cancelling";
  if (call?.state === "failed" || call?.state === "cancelled" || result?.toolIsError || result?.state === "failed" || result?.state === "cancelled") {
    return "error";
  }
  if (result || call?.state === "succeeded" || call?.state === "done") return "ok";
  const running = call?.state === "running" || call?.state === "streaming" || call?.state === "dispatched";
  if (running && call?.toolName === DELAYED_TOOL) return "waiting";
  return running ? "running" : "queued";
}

function humanised(name: string): string {
  const spaced = name.replace(/[_-]/g, " ").trim();
  return spaced ? spaced[0].toUpperCase() + spaced.slice(1) : "Tool";
}

/** The step card's title; `agentLabels` maps agent ids to labels for delegation. */
export function toolStepTitle(call: Block | undefined, agentLabels: ReadonlyMap<string, string>): string {
  if (!call) return "Tool result";
  const { name, input } = effectiveTool(call);
  if (name && TODO_TOOLS.has(name)) return name === "remember_project_workflow_plan" ? "Create session to-do list" : "Update session to-do list";
  if (name === "delegate_to_subagent") {
    const agentId = text(input?.subagentId) ?? text(input?.agentId) ?? text(input?.subagent_id);
    const label = agentId ? agentLabels.get(agentId) : undefined;
    if (label) return `Delegate to ${label}`;
  }
  return name ? humanised(name) : "Tool";
}

function durationIn(value: unknown): number | undefined {
  if (!isObject(value)) return undefined;
  const ms = value.durationMs ?? value.duration_ms;
  return typeof ms === "number" && Number.isFinite(ms) ? ms : undefined;
}

export function toolDuration(call: Block | undefined, result: Block | undefined, state: ToolStepState): string | undefined {
  if (state === "waiting" && call?.toolName === DELAYED_TOOL) {
    const input = isObject(call.toolInput) ? call.toolInput : {};
    const delay = input.delay_seconds ?? (isObject(input.params) ? input.params.delay_seconds : undefined);
    return typeof delay === "number" && Number.isFinite(delay) ? `Waiting for ${formatDelay(delay)}` : "Waiting";
  }
  const ms =
    durationIn(result?.content) ?? durationIn(result?.providerMetadata) ?? durationIn(call?.content) ?? durationIn(call?.providerMetadata);
  return ms === undefined ? undefined : formatDurationMs(ms);
}

// Session to-do lists.

export type TodoStatus = "pending" | "in_progress" | "completed" | "blocked";
export const TODO_LABELS: Record<TodoStatus, string> = {
  pending: "Pending",
  in_progress: "In progress",
  completed: "Done",
  blocked: "Blocked",
};
const TODO_MARKS: Record<TodoStatus, string> = { pending: "[ ]", in_progress: "[-]", completed: "[x]", blocked: "[!]" };

export interface TodoItem {
  label: string;
  status: TodoStatus;
  toolRecommendation?: string;
}

export interface TodoList {
  title: string;
  label: string;
  items: TodoItem[];
}

function todoFromText(raw: string): TodoItem {
  let rest = raw.trim().replace(/^-\s*/, "");
  let status: TodoStatus = "pending";
  const prefixes: [RegExp, TodoStatus][] = [
    [/^\u2705\s*/u, "completed"],
    [/^\[[xX]\]\s*/, "completed"],
    [/^\[-\]\s*/, "in_progress"],
    [/^\[!\]\s*/, "blocked"],
    [/^\[ \]\s*/, "pending"],
  ];
  for (const [pattern, value] of prefixes) {
    if (pattern.test(rest)) {
      rest = rest.replace(pattern, "");
      status = value;
      break;
    }
  }
  return { label: rest.trim() || "Untitled item", status };
}

function todoStatusOf(value: unknown): TodoStatus {
  if (value === "completed" || value === "done") return "completed";
  if (value === "in_progress" || value === "running" || value === "active") return "in_progress";
  if (value === "blocked" || value === "failed") return "blocked";
  return "pending";
}

/** A to-do card for a to-do tool call with a `steps` list; null for any other call. */
export function parseTodoList(call: Block | undefined): TodoList | null {
  const { name, input } = effectiveTool(call);
  if (!name || !TODO_TOOLS.has(name) || !Array.isArray(input?.steps)) return null;
  const items = input.steps.flatMap((step): TodoItem[] => {
    if (typeof step === "string") return [todoFromText(step)];
    if (!isObject(step) || typeof step.label !== "string" || step.label.trim() === "") return [];
    const item: TodoItem = { label: step.label.trim(), status: todoStatusOf(step.status) };
    if (typeof step.toolRecommendation === "string" && step.toolRecommendation.trim()) item.toolRecommendation = step.toolRecommendation.trim();
    return [item];
  });
  return {
    title: name === "remember_project_workflow_plan" ? "Create session to-do list" : "Update session to-do list",
    label: typeof input.label === "string" && input.label.trim() ? input.label.trim() : "Session to-do list",
    items,
  };
}

export function todoCopyText(list: TodoList): string {
  const lines = list.items.map(
    (item) => `- ${TODO_MARKS[item.status]} ${item.label}${item.toolRecommendation ? ` (${item.toolRecommendation})` : ""}`,
  );
  return `${list.label}\n\n${lines.join("\n")}`;
}

// Remote desktop.

export const REMOTE_DESKTOP_TOOLS = new Set(["remote_desktop", "read_remote_desktop_docs"]);
const DESKTOP_ACTIONS: Record<string, string> = {
  list: "Check desktop status",
  create: "Create a desktop",
  start: "Start the desktop",
  stop: "Stop the desktop",
  screenshot: "Inspect the screen",
  act: "Use the desktop",
};

export function isProviderExecuted(block: Block): boolean {
  return isObject(block.content) && block.content.providerExecuted === true;
}

export function isRemoteDesktopCall(block: Block): boolean {
  return block.type === "tool_call" && REMOTE_DESKTOP_TOOLS.has(block.toolName ?? "") && !isProviderExecuted(block);
}

export function remoteDesktopLabel(call: Block): string {
  if (call.toolName === "read_remote_desktop_docs") return "Read remote desktop instructions";
  const input = isObject(call.toolInput) ? call.toolInput : {};
  const params = isObject(input.params) ? input.params : {};
  const description = text(input.description) ?? text(params.description);
  if (description?.trim()) return description.trim();
  const action = text(input.action) ?? text(params.action);
  return (action && DESKTOP_ACTIONS[action]) || "Use the desktop";
}

const ERROR_OUTPUT = /^(?:\[[A-Za-z0-9_:-]+\]\s*)?ERROR:/;

function outputFailed(output: unknown, depth = 0): boolean {
  if (typeof output === "string") {
    const trimmed = output.trim();
    if (ERROR_OUTPUT.test(trimmed)) return true;
    if (depth < 3 && trimmed.startsWith("{")) {
      try {
        return outputFailed(JSON.parse(trimmed), depth + 1);
      } catch {
        return false;
      }
    }
    return false;
  }
  if (!isObject(output) || depth >= 3) return false;
  if (output.success === false) return true;
  return outputFailed(output.value, depth + 1) || outputFailed(output.text, depth + 1);
}

export type DesktopStepState = "Cancelled" | "Failed" | "Interrupted" | null;

export function remoteDesktopStepState(call: Block, result: Block | undefined, chatStopped: boolean): DesktopStepState {
  if (call.state === "cancelled" || result?.state === "cancelled") return "Cancelled";
  if (result?.toolIsError || call.state === "failed" || outputFailed(result?.toolOutput)) return "Failed";
  const finished = result !== undefined || (call.state !== undefined && FINISHED_BLOCK_STATES.has(call.state));
  if (!finished && chatStopped) return "Interrupted";
  return null;
}

// Output files of tools.

export interface OutputFile {
  fileAssetId: string;
  filename: string;
  mimeType?: string;
  sizeBytes?: number;
  downloadUrl: string;
  presentation?: "inline";
}

const SCREENSHOT_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);

/** Only absolute http(s) URLs and same-origin paths become links; anything else is shown as text. */
export function safeHref(value: string | undefined): string | undefined {
  if (!value) return undefined;
  if (value.startsWith("/") && !value.startsWith("//")) return value;
  try {
    const url = new URL(value);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : undefined;
  } catch {
    return undefined;
  }
}

export function outputFilesOf(output: unknown): OutputFile[] {
  let value = output;
  if (typeof value === "string") {
    const start = value.indexOf("{");
    if (start < 0) return [];
    try {
      value = JSON.parse(value.slice(start));
    } catch {
      return [];
    }
  }
  if (!isObject(value) || !Array.isArray(value.outputFiles)) return [];
  const seen = new Set<string>();
  return value.outputFiles.flatMap((raw): OutputFile[] => {
    if (!isObject(raw) || typeof raw.fileAssetId !== "string") return [];
    const id = raw.fileAssetId.trim();
    if (!id || seen.has(id)) return [];
    seen.add(id);
    return [
      {
        fileAssetId: id,
        filename: text(raw.filename) || "download",
        mimeType: text(raw.mimeType),
        sizeBytes: typeof raw.sizeBytes === "number" && Number.isFinite(raw.sizeBytes) ? raw.sizeBytes : undefined,
        downloadUrl: text(raw.downloadUrl) ?? `/api/llm/v2/chat/files/${encodeURIComponent(id)}/download?redirect=1`,
        presentation: raw.presentation === "inline" ? "inline" : undefined,
      },
    ];
  });
}

export function isScreenshot(file: OutputFile): boolean {
  return file.presentation === "inline" && SCREENSHOT_TYPES.has(file.mimeType ?? "");
}

export function previewPathOf(file: OutputFile): string {
  return `/api/llm/v2/chat/files/${encodeURIComponent(file.fileAssetId)}/preview`;
}

/** Whether any turn delegates to an agent (its step card is titled with that agent's label). */
export function hasDelegation(turns: readonly { blocks: readonly Block[] }[]): boolean {
  return turns.some((turn) => turn.blocks.some((block) => block.type === "tool_call" && effectiveTool(block).name === "delegate_to_subagent"));
}
