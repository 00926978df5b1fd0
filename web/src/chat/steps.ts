import { type Block, type Turn } from "./records";
import { isProviderExecuted, isRemoteDesktopCall } from "./tools";

export type AgentNode =
  | { kind: "text"; key: string; block: Block }
  | { kind: "muted"; key: string; block: Block }
  | { kind: "tool"; key: string; call?: Block; result?: Block }
  | { kind: "desktop"; key: string; steps: { call: Block; result?: Block }[] }
  | { kind: "file"; key: string; block: Block };

/** Step nodes go in the collapsible "Working" section; final nodes (answer text, files) follow it. */
export function isStepNode(node: AgentNode): boolean {
  return node.kind === "muted" || node.kind === "tool" || node.kind === "desktop";
}

/**
 * An agent item's blocks as the user reads them. Answer text of a turn that also called a tool is a
 * progress note superseded by the tool's work, so it is hidden; the final answer comes in a later turn.
 */
export function agentNodes(turns: Turn[]): AgentNode[] {
  const ordered = [...turns].sort((a, b) => a.sequence - b.sequence);
  const flat: { turn: Turn; block: Block }[] = [];
  const turnsWithCalls = new Set<string>();
  for (const turn of ordered) {
    for (const block of [...turn.blocks].sort((a, b) => a.sequence - b.sequence)) {
      flat.push({ turn, block });
      if (block.type === "tool_call" && !isProviderExecuted(block)) turnsWithCalls.add(turn.id);
    }
  }
  const results = new Map<string, Block>();
  const callIds = new Set<string>();
  for (const { block } of flat) {
    if (block.type === "tool_result" && block.toolCallId) results.set(block.toolCallId, block);
    if (block.type === "tool_call" && block.toolCallId) callIds.add(block.toolCallId);
  }

  const nodes: AgentNode[] = [];
  let desktop: Extract<AgentNode, { kind: "desktop" }> | null = null;
  for (const { turn, block } of flat) {
    switch (block.type) {
      case "text":
      case "refusal":
        if (!turnsWithCalls.has(turn.id) && block.body) nodes.push({ kind: "text", key: block.id, block });
        break;
      case "reasoning":
        if (block.body) nodes.push({ kind: "muted", key: block.id, block });
        break;
      case "tool_call": {
        const result = block.toolCallId ? results.get(block.toolCallId) : undefined;
        if (isRemoteDesktopCall(block)) {
          if (!desktop) {
            desktop = { kind: "desktop", key: `desktop-${block.id}`, steps: [] };
            nodes.push(desktop);
          }
          desktop.steps.push({ call: block, result });
        } else {
          nodes.push({ kind: "tool", key: block.id, call: block, result });
        }
        break;
      }
      case "tool_result":
        if (!block.toolCallId || !callIds.has(block.toolCallId)) nodes.push({ kind: "tool", key: block.id, result: block });
        break;
      case "file":
      case "image":
        nodes.push({ kind: "file", key: block.id, block });
        break;
      default:
        if (block.body) nodes.push({ kind: "muted", key: block.id, block });
    }
  }
  return nodes;
}

/** The working time of a group: the earliest start to the latest end (or now, while it works). */
export function groupSpan(turns: Turn[]): { start?: number; end?: number } {
  let start: number | undefined;
  let end: number | undefined;
  for (const turn of turns) {
    const s = Date.parse(turn.startedAt ?? turn.createdAt ?? "");
    const e = Date.parse(turn.completedAt ?? turn.updatedAt ?? "");
    if (!Number.isNaN(s)) start = start === undefined ? s : Math.min(start, s);
    if (!Number.isNaN(e)) end = end === undefined ? e : Math.max(end, e);
  }
  return { start, end };
}

export function fileChipLabel(block: Block): string {
  return block.filename || block.body || (block.type === "image" ? "Image" : "File");
}

