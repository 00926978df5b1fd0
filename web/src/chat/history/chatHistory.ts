// The history panel's rules: reading chat summaries, searching them, grouping them by calendar day and the
// texts of a row. Calendar days are those of the user's time zone (injectable, so tests can pin one).
import { formatMoney } from "../format";
import { isJsonObject } from "../../kit/json";
import { describeModel } from "../picker/models";

export interface ChatUsage {
  totalCostUsd: number;
  tokenCostUsd: number;
  toolCostUsd: number;
}

export interface ChatSummary {
  id: string;
  label: string;
  preview: string;
  model: string;
  subagentId?: string;
  subagentLabel?: string;
  status: string;
  planMode: boolean;
  messageCount: number;
  tokenEstimate: number;
  usage: ChatUsage;
  createdAt?: string;
  updatedAt?: string;
}

export const DAY_GROUPS = ["Today", "Yesterday", "Earlier this week", "Earlier"] as const;
export type DayGroup = (typeof DAY_GROUPS)[number];

const str = (value: unknown) => (typeof value === "string" ? value : "");
const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function readChats(raw: unknown): ChatSummary[] {
  const list = isJsonObject(raw) && Array.isArray(raw.chats) ? raw.chats : [];
  return list.flatMap((entry) => {
    if (!isJsonObject(entry) || typeof entry.id !== "string" || !entry.id) return [];
    const usage = isJsonObject(entry.usage) ? entry.usage : {};
    return [
      {
        id: entry.id,
        label: str(entry.label),
        preview: str(entry.preview),
        model: str(entry.model),
        subagentId: str(entry.subagentId) || undefined,
        subagentLabel: str(entry.subagentLabel) || undefined,
        status: str(entry.status),
        planMode: entry.planMode === true,
        messageCount: num(entry.messageCount),
        tokenEstimate: num(entry.tokenEstimate),
        usage: { totalCostUsd: num(usage.totalCostUsd), tokenCostUsd: num(usage.tokenCostUsd), toolCostUsd: num(usage.toolCostUsd) },
        createdAt: str(entry.createdAt) || undefined,
        updatedAt: str(entry.updatedAt) || undefined,
      },
    ];
  });
}

/** The calendar date (as a UTC day number) of a moment in a time zone; undefined zone: the user's own. */
function dayNumber(time: number, timeZone?: string): number {
  const parts = new Intl.DateTimeFormat("en-US", { timeZone, year: "numeric", month: "numeric", day: "numeric" }).formatToParts(time);
  const part = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  return Date.UTC(part("year"), part("month") - 1, part("day")) / 86_400_000;
}

/** Whole calendar days from `time` to `now`; a day boundary counts even when less than 24 hours passed. */
export function calendarDayDifference(time: number, now: number, timeZone?: string): number {
  return dayNumber(now, timeZone) - dayNumber(time, timeZone);
}

export function chatTime(chat: ChatSummary): number {
  const parsed = Date.parse(chat.updatedAt ?? chat.createdAt ?? "");
  return Number.isNaN(parsed) ? 0 : parsed;
}

/** A chat dated in the future (a clock ahead of ours) counts as today's. */
export function dayGroupOf(time: number, now: number, timeZone?: string): DayGroup {
  const days = calendarDayDifference(time, now, timeZone);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return "Earlier this week";
  return "Earlier";
}

/** The chats by day group, in the groups' order; each group keeps the service's order. Empty groups are left out. */
export function groupChatsByDay(chats: ChatSummary[], now: number, timeZone?: string): { group: DayGroup; chats: ChatSummary[] }[] {
  const byGroup = new Map<DayGroup, ChatSummary[]>();
  for (const chat of chats) {
    const group = dayGroupOf(chatTime(chat), now, timeZone);
    byGroup.set(group, [...(byGroup.get(group) ?? []), chat]);
  }
  return DAY_GROUPS.filter((group) => byGroup.has(group)).map((group) => ({ group, chats: byGroup.get(group)! }));
}

export function agentTextOf(chat: ChatSummary): string {
  return chat.subagentLabel || (chat.subagentId ? "Agent" : "Direct");
}

const STATUS_TEXTS: Record<string, string> = {
  processing: "running",
  cancelling: "stopping",
  compacting: "compacting",
  compaction_failed: "compact failed",
};

/** The status shown on a row; null for chats that are simply "active" or "completed". */
export function statusTextOf(status: string): string | null {
  if (!status || status === "active" || status === "completed") return null;
  return STATUS_TEXTS[status] ?? status;
}

export function isErrorStatus(status: string): boolean {
  return status === "failed" || status === "cancelled" || status === "compaction_failed";
}

/** A model's display name: from the model list when it holds the model, else derived from the id alone. */
export function modelNameOf(modelId: string, known?: ReadonlyMap<string, string>): string {
  if (!modelId) return "";
  return known?.get(modelId) ?? describeModel({ id: modelId }).displayName;
}

export function costAccessibleText(usage: ChatUsage): string {
  return `Cost details. Total ${formatMoney(usage.totalCostUsd)}. Tokens ${formatMoney(usage.tokenCostUsd)}. Tools ${formatMoney(usage.toolCostUsd)}.`;
}

/** Keeps the chats in which the label, preview, model, agent, status or a formatted cost contains the search. */
export function searchChats(chats: ChatSummary[], search: string, known?: ReadonlyMap<string, string>): ChatSummary[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return chats;
  return chats.filter((chat) =>
    [
      chat.label,
      chat.preview,
      chat.model,
      modelNameOf(chat.model, known),
      chat.subagentLabel ?? "",
      chat.status,
      formatMoney(chat.usage.totalCostUsd),
      formatMoney(chat.usage.tokenCostUsd),
      formatMoney(chat.usage.toolCostUsd),
    ].some((field) => field.toLowerCase().includes(needle)),
  );
}

/** A row's time: the time of day today, weekday and time within 7 days, else month and day. */
export function rowTimeText(time: number, now: number, timeZone?: string, locale?: string): string {
  const days = calendarDayDifference(time, now, timeZone);
  if (days <= 0) return new Intl.DateTimeFormat(locale, { timeZone, hour: "numeric", minute: "2-digit" }).format(time);
  if (days < 7) return new Intl.DateTimeFormat(locale, { timeZone, weekday: "short", hour: "numeric", minute: "2-digit" }).format(time);
  return new Intl.DateTimeFormat(locale, { timeZone, month: "short", day: "numeric" }).format(time);
}
