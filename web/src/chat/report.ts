import type { Turn } from "./records";

// Agent reports arrive as a user turn whose text starts with an <agentReport ...> element. It is read with
// patterns, never through the DOM: its text is outside input and is only ever rendered as React text.

export interface AgentReport {
  attributes: Record<string, string>;
  output?: string;
  deliveryInstructions?: string;
  note?: string;
  truncated: boolean;
}

const ATTRIBUTES = [
  "kind",
  "status",
  "intentId",
  "triggerId",
  "triggerLabel",
  "subagent",
  "subagentId",
  "runChatId",
  "parentToolCallId",
  "completedAt",
  "runUrl",
  "error",
  "truncated",
];

function decodeEntities(value: string): string {
  return value.replace(/&quot;/g, '"').replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
}

function unescapeClosingTags(value: string): string {
  return value.replace(/&lt;\/(output|deliveryInstructions|agentReport)&gt;/g, "</$1>");
}

function childText(body: string, name: string): string | undefined {
  const match = new RegExp(`<${name}(?:\\s[^>]*)?>([\\s\\S]*?)</${name}>`).exec(body);
  if (!match) return undefined;
  const value = unescapeClosingTags(match[1]).trim();
  return value || undefined;
}

export function parseAgentReportText(body: string): AgentReport | null {
  const trimmed = body.replace(/^\s+/, "");
  const open = /^<agentReport((?:\s+[A-Za-z]+\s*=\s*"[^"]*")*)\s*\/?>/.exec(trimmed);
  if (!open) return null;
  const attributes: Record<string, string> = {};
  for (const match of open[1].matchAll(/([A-Za-z]+)\s*=\s*"([^"]*)"/g)) {
    if (ATTRIBUTES.includes(match[1])) attributes[match[1]] = decodeEntities(match[2]);
  }
  const inner = trimmed.slice(open[0].length);
  return {
    attributes,
    output: childText(inner, "output"),
    deliveryInstructions: childText(inner, "deliveryInstructions"),
    note: childText(inner, "note"),
    truncated: attributes.truncated === "true",
  };
}

export function agentReportOf(turn: Turn): AgentReport | null {
  if (turn.actor !== "user" || turn.metadata?.source !== "agent_report") return null;
  for (const block of turn.blocks) {
    if (block.type !== "text" || !block.body) continue;
    const report = parseAgentReportText(block.body);
    if (report) return report;
  }
  return null;
}

export function reportVerb(status: string | undefined): string {
  if (status === "failed") return "failed";
  if (status === "partial") return "finished with issues";
  return "reported back";
}

export function reportTitle(attributes: Record<string, string>): string {
  if (attributes.triggerLabel) return attributes.triggerLabel;
  if (attributes.kind === "trigger_run") return "Scheduled run";
  if (attributes.kind === "delegation") return "Delegated task";
  if (attributes.kind) return attributes.kind.replace(/_/g, " ");
  return "Agent report";
}
