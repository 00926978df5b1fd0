import { describe, expect, it } from "vitest";
import {
  agentTextOf,
  costAccessibleText,
  dayGroupOf,
  groupChatsByDay,
  isErrorStatus,
  readChats,
  rowTimeText,
  searchChats,
  statusTextOf,
} from "./chatHistory";

// Berlin: the day boundary is an hour before UTC's, so a UTC-only calculation would put chats in wrong groups.
const ZONE = "Europe/Berlin";
const at = (iso: string) => Date.parse(iso);

describe("day groups", () => {
  it.each([
    // Viewed at 00:30 local time, one minute before midnight the day before is "Yesterday".
    ["2026-12-10T22:59:00Z", "2026-12-10T23:30:00Z", "Yesterday"],
    ["2026-12-10T23:00:00Z", "2026-12-10T23:30:00Z", "Today"],
    ["2026-12-11T09:00:00Z", "2026-12-11T22:59:00Z", "Today"],
    ["2026-12-09T23:30:00Z", "2026-12-11T10:00:00Z", "Yesterday"],
    ["2026-12-05T12:00:00Z", "2026-12-11T10:00:00Z", "Earlier this week"],
    ["2026-12-04T12:00:00Z", "2026-12-11T10:00:00Z", "Earlier"],
    // A clock ahead of ours: still today's.
    ["2026-12-12T10:00:00Z", "2026-12-11T10:00:00Z", "Today"],
  ])("updated %s viewed at %s → %s", (updated, now, group) => {
    expect(dayGroupOf(at(updated), at(now), ZONE)).toBe(group);
  });

  it("groups in order, keeps the service's order and falls back to the creation time", () => {
    const chats = readChats({
      chats: [
        { id: "a", updatedAt: "2026-12-11T09:00:00Z" },
        { id: "b", createdAt: "2026-12-01T09:00:00Z" },
        { id: "c", updatedAt: "2026-12-10T09:00:00Z" },
        { id: "d", updatedAt: "2026-12-11T08:00:00Z" },
        { id: "" },
        "junk",
      ],
    });
    expect(groupChatsByDay(chats, at("2026-12-11T10:00:00Z"), ZONE).map((g) => [g.group, g.chats.map((c) => c.id)])).toEqual([
      ["Today", ["a", "d"]],
      ["Yesterday", ["c"]],
      ["Earlier", ["b"]],
    ]);
  });

  it("shows the time of day today, weekday within a week, else month and day", () => {
    const now = at("2026-12-11T10:00:00Z");
    expect(rowTimeText(at("2026-12-11T08:05:00Z"), now, ZONE, "en-US")).toBe("9:05 AM");
    expect(rowTimeText(at("2026-12-08T08:05:00Z"), now, ZONE, "en-US")).toBe("Tue 9:05 AM");
    expect(rowTimeText(at("2026-11-28T08:05:00Z"), now, ZONE, "en-US")).toBe("Nov 28");
  });
});

describe("rows and search", () => {
  const chats = readChats({
    chats: [
      { id: "1", label: "Board plan", preview: "Let us plan", model: "claude-sonnet-4-6", status: "completed", usage: { totalCostUsd: 1.25, tokenCostUsd: 1, toolCostUsd: 0.25 } },
      { id: "2", label: "Invoices", preview: "", model: "meta-llama/llama-3.1-70b-instruct", subagentId: "s", status: "processing", usage: { totalCostUsd: 0.5 } },
      { id: "3", label: "Notes", model: "gpt-5", subagentId: "s", subagentLabel: "Scribe", status: "compaction_failed" },
    ],
  });

  it.each([
    ["$1.25", ["1"]],
    ["$0.25", ["1"]],
    ["  LLAMA 3.1 ", ["2"]],
    ["scribe", ["3"]],
    ["running", []],
    ["processing", ["2"]],
    ["plan", ["1"]],
    ["", ["1", "2", "3"]],
  ])("search %j", (search, ids) => {
    expect(searchChats(chats, search).map((c) => c.id)).toEqual(ids);
  });

  it.each([
    ["active", null, false],
    ["completed", null, false],
    ["processing", "running", false],
    ["cancelling", "stopping", false],
    ["compacting", "compacting", false],
    ["compaction_failed", "compact failed", true],
    ["failed", "failed", true],
    ["cancelled", "cancelled", true],
  ])("status %s shows %s", (status, text, error) => {
    expect(statusTextOf(status)).toBe(text);
    expect(isErrorStatus(status)).toBe(error);
  });

  it("names the agent and the costs", () => {
    expect(chats.map(agentTextOf)).toEqual(["Direct", "Agent", "Scribe"]);
    expect(costAccessibleText(chats[0].usage)).toBe("Cost details. Total $1.25. Tokens $1.00. Tools $0.25.");
  });
});
