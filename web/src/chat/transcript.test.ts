import { describe, expect, it } from "vitest";
import { formatDelay, formatDurationMs, formatElapsed, formatMoney, formatSize, formatTokens } from "./format";
import type { Block, Turn } from "./records";
import { parseAgentReportText, reportTitle, reportVerb } from "./report";
import { agentNodes } from "./steps";
import {
  outputFilesOf,
  parseTodoList,
  remoteDesktopLabel,
  remoteDesktopStepState,
  safeHref,
  todoCopyText,
  toolDuration,
  toolStepState,
  toolStepTitle,
} from "./tools";
import { estimatedItemHeight, groupTurns, mergeOlderPage, mergeSnapshot, newestItemsStart, type TranscriptItem } from "./transcript";

const block = (fields: Partial<Block>): Block => ({ id: `b${Math.random()}`, sequence: 0, type: "text", ...fields });
const turn = (sequence: number, actor: string, blocks: Partial<Block>[] = [], extra: Partial<Turn> = {}): Turn => ({
  id: `t${sequence}`,
  sequence,
  actor,
  blocks: blocks.map((b, i) => block({ sequence: i, ...b })),
  ...extra,
});

describe("grouping", () => {
  it("puts consecutive agent turns together, splits them at a new run and hides system turns", () => {
    const items = groupTurns(
      [
        turn(1, "user"),
        turn(2, "assistant", [], { metadata: { triggerRunLogId: "r1" }, usage: { totalTokens: 10 } }),
        turn(3, "assistant", [], { metadata: { triggerRunLogId: "r1" }, usage: { totalTokens: 5 } }),
        turn(4, "system", [], { usage: { totalTokens: 100 } }),
        turn(5, "assistant", [], { metadata: { triggerRunLogId: "r2" }, usage: { totalTokens: 1 } }),
      ],
      [],
      1000,
      false,
    );
    expect(items.map((item) => item.kind)).toEqual(["user", "agent", "agent"]);
    expect(items[1]).toMatchObject({ runningTotal: 1015 });
    expect(items[2]).toMatchObject({ runningTotal: 1116 });
    // The system turn between the runs counts for the next group, not the one before it.
  });

  it("places a checkpoint after the turn it covers and before the next", () => {
    const items = groupTurns([turn(4, "user"), turn(5, "assistant"), turn(6, "user")], [{ id: "k", coversThroughSequence: 5 }, { id: "old", coversThroughSequence: 2 }], 0, false);
    expect(items.map((item) => item.kind)).toEqual(["user", "agent", "checkpoint", "user"]);
  });

  it("adds a pending agent item while busy after a user turn, not after an agent item", () => {
    expect(groupTurns([turn(1, "user")], [], 0, true).at(-1)?.kind).toBe("pending-agent");
    expect(groupTurns([turn(1, "user"), turn(2, "assistant")], [], 0, true).at(-1)?.kind).toBe("agent");
    expect(groupTurns([turn(1, "user")], [], 0, false).at(-1)?.kind).toBe("user");
  });
});

describe("the space an item holds before it is drawn", () => {
  const longLine = "word ".repeat(40); // 200 characters: four lines at the window's width
  const user = (body: string): TranscriptItem => ({ kind: "user", key: "u", turn: turn(1, "user", [{ body }]) });
  const agent = (...turns: Turn[]): TranscriptItem => ({ kind: "agent", key: "a", turns });

  it("grows with the lines of text, file chips and a steps toggle, and a short item holds at least its heading", () => {
    expect(estimatedItemHeight(user(longLine))).toBeGreaterThan(estimatedItemHeight(user("Hi")));
    expect(estimatedItemHeight(user("a\nb\nc"))).toBeGreaterThan(estimatedItemHeight(user("abc")));
    const answer = turn(2, "assistant", [{ body: "Done." }]);
    const withFile = turn(3, "assistant", [{ body: "Done." }, { type: "file", filename: "a.pdf" }]);
    const withSteps = turn(4, "assistant", [{ type: "tool_call", toolName: "web_search" }]);
    expect(estimatedItemHeight(agent(withFile))).toBeGreaterThan(estimatedItemHeight(agent(answer)));
    // One toggle however many turns worked.
    const twoWorking = estimatedItemHeight(agent(withSteps, turn(5, "assistant", [{ type: "reasoning", body: "…" }]), answer));
    expect(twoWorking - estimatedItemHeight(agent(answer))).toBe(estimatedItemHeight(agent(withSteps, answer)) - estimatedItemHeight(agent(answer)));
    for (const item of [user(""), agent(), { kind: "checkpoint", key: "c", checkpoint: { id: "c", coversThroughSequence: 1 } } as TranscriptItem]) {
      expect(estimatedItemHeight(item)).toBeGreaterThanOrEqual(40);
    }
  });

  it.each([
    { heights: [], budget: 1000, start: 0 },
    { heights: [100], budget: 1000, start: 0 },
    { heights: [100, 100, 100, 100], budget: 250, start: 1 },
    { heights: [100, 100, 100, 100], budget: 300, start: 1 },
    { heights: [100, 100, 100, 100], budget: 301, start: 0 },
    // The newest item is drawn even when it alone is taller than the budget.
    { heights: [100, 5000], budget: 1000, start: 1 },
  ])("draws the newest items that fill $budget px of $heights at once, from index $start", ({ heights, budget, start }) => {
    expect(newestItemsStart(heights, budget)).toBe(start);
  });
});

describe("merging", () => {
  const turns = (...sequences: number[]) => sequences.map((s) => turn(s, "user"));
  it.each([
    ["inside the loaded range keeps the older turns", turns(1, 2, 3, 4), turns(3, 4, 5), true, [1, 2, 3, 4, 5]],
    ["right after the loaded range keeps them", turns(1, 2), turns(3, 4), true, [1, 2, 3, 4]],
    ["beyond the next turn replaces", turns(1, 2), turns(5, 6), true, [5, 6]],
    ["without older turns replaces", turns(1, 2, 3), turns(2, 3), false, [2, 3]],
  ])("a snapshot starting %s", (_name, current, incoming, hasMore, sequences) => {
    const merged = mergeSnapshot({ turns: current, hasMore: false, tokensBefore: 0 }, { turns: incoming, hasMore, tokensBefore: 9 });
    expect(merged.turns.map((t) => t.sequence)).toEqual(sequences);
  });

  it("never counts an optimistic turn as loaded", () => {
    const current = [turn(1, "user"), { ...turn(2, "user"), id: "optimistic-user-1" }];
    const merged = mergeSnapshot({ turns: current, hasMore: false, tokensBefore: 0 }, { turns: [turn(3, "user")], hasMore: true, tokensBefore: 0 });
    expect(merged.turns.map((t) => t.sequence)).toEqual([3]);
  });

  it("puts an older page in front with its own paging state", () => {
    const merged = mergeOlderPage({ turns: [turn(5, "user")], hasMore: true, tokensBefore: 50 }, { turns: [turn(3, "user"), turn(4, "user"), turn(5, "user")], hasMore: false, tokensBefore: 0 });
    expect(merged).toMatchObject({ hasMore: false, tokensBefore: 0 });
    expect(merged.turns.map((t) => t.sequence)).toEqual([3, 4, 5]);
  });
});

describe("agent items", () => {
  it("hides the text of a turn that calls a tool and shows a later answer", () => {
    const nodes = agentNodes([
      turn(1, "assistant", [{ type: "text", body: "Let me look" }, { type: "tool_call", toolName: "search", toolCallId: "c1" }]),
      turn(2, "assistant", [{ type: "tool_result", toolCallId: "c1", toolOutput: "found" }, { type: "text", body: "Here it is" }]),
    ]);
    expect(nodes.map((n) => n.kind)).toEqual(["tool", "text"]);
    expect(nodes[0]).toMatchObject({ call: { toolName: "search" }, result: { toolOutput: "found" } });
  });

  it("does not count a provider-executed call for hiding text", () => {
    const nodes = agentNodes([turn(1, "assistant", [{ type: "text", body: "Answer" }, { type: "tool_call", toolName: "web", toolCallId: "c", content: { providerExecuted: true } }])]);
    expect(nodes.map((n) => n.kind)).toEqual(["text", "tool"]);
  });

  it("collects remote-desktop calls into one card where the first stands", () => {
    const nodes = agentNodes([
      turn(1, "assistant", [
        { type: "reasoning", body: "thinking" },
        { type: "tool_call", toolName: "remote_desktop", toolCallId: "a", toolInput: { action: "start" } },
        { type: "tool_call", toolName: "search", toolCallId: "s" },
        { type: "tool_call", toolName: "read_remote_desktop_docs", toolCallId: "b" },
        { type: "file", filename: "report.pdf" },
      ]),
    ]);
    expect(nodes.map((n) => n.kind)).toEqual(["muted", "desktop", "tool", "file"]);
    expect(nodes[1].kind === "desktop" && nodes[1].steps.length).toBe(2);
  });
});

describe("tool steps", () => {
  const call = (fields: Partial<Block>) => block({ type: "tool_call", toolCallId: "c", ...fields });
  const result = (fields: Partial<Block>) => block({ type: "tool_result", toolCallId: "c", ...fields });
  it.each([
    ["a finished call", call({ state: "succeeded" }), result({}), false, "ok"],
    ["an error result", call({}), result({ toolIsError: true }), false, "error"],
    ["a failed call", call({ state: "failed" }), undefined, false, "error"],
    ["an unfinished call while cancelling", call({ state: "running" }), undefined, true, "cancelling"],
    ["a cancelled call while cancelling", call({ state: "cancelled" }), undefined, true, "cancelling"],
    ["a cancelled call afterwards", call({ state: "cancelled" }), undefined, false, "error"],
    ["a finished call while cancelling", call({ state: "succeeded" }), result({}), true, "ok"],
    ["a running delayed call", call({ state: "running", toolName: "execute_tool_after_delay" }), undefined, false, "waiting"],
    ["a running call", call({ state: "running" }), undefined, false, "running"],
    ["a call without a state", call({}), undefined, false, "queued"],
  ])("%s", (_name, c, r, cancelling, state) => {
    expect(toolStepState(c, r, cancelling)).toBe(state);
  });

  it.each([
    [call({ toolName: "web_search" }), "Web search"],
    [call({ toolName: "execute_tool", toolInput: { slug: "send-email" } }), "Send email"],
    [call({ toolName: "delegate_to_subagent", toolInput: { subagentId: "a1" } }), "Delegate to Researcher"],
    [call({ toolName: "delegate_to_subagent", toolInput: { subagentId: "zz" } }), "Delegate to subagent"],
    [call({ toolName: "update_project_workflow_plan_state", toolInput: { steps: [] } }), "Update session to-do list"],
    [call({ toolName: "" }), "Tool"],
    [undefined, "Tool result"],
  ])("titles %#", (c, title) => {
    expect(toolStepTitle(c, new Map([["a1", "Researcher"]]))).toBe(title);
  });

  it.each([
    [call({}), result({ content: { durationMs: 1500 } }), "ok", "1.5s"],
    [call({ providerMetadata: { duration_ms: 999 } }), undefined, "running", "999ms"],
    [call({ toolName: "execute_tool_after_delay", toolInput: { delay_seconds: 125 } }), undefined, "waiting", "Waiting for 2m 5s"],
    [call({ toolName: "execute_tool_after_delay", toolInput: {} }), undefined, "waiting", "Waiting"],
  ] as const)("durations %#", (c, r, state, text) => {
    expect(toolDuration(c, r, state)).toBe(text);
  });
});

describe("to-do lists", () => {
  it("reads text and object steps", () => {
    const list = parseTodoList(
      block({
        type: "tool_call",
        toolName: "execute_tool",
        toolInput: {
          slug: "remember_project_workflow_plan",
          params: {
            label: "Launch",
            steps: ["\u2705 a", "[X] b", "- [!] c", "[-] d", "", "e", { label: "f", status: "active", toolRecommendation: "search" }, { label: "" }],
          },
        },
      }),
    );
    expect(list?.title).toBe("Create session to-do list");
    expect(list?.items).toEqual([
      { label: "a", status: "completed" },
      { label: "b", status: "completed" },
      { label: "c", status: "blocked" },
      { label: "d", status: "in_progress" },
      { label: "Untitled item", status: "pending" },
      { label: "e", status: "pending" },
      { label: "f", status: "in_progress", toolRecommendation: "search" },
    ]);
    expect(todoCopyText({ ...list!, items: list!.items.slice(5) })).toBe("Launch\n\n- [ ] e\n- [-] f (search)");
  });
});

describe("remote desktop", () => {
  const desk = (input: unknown) => block({ type: "tool_call", toolName: "remote_desktop", toolInput: input, state: "succeeded" });
  it.each([
    [{ action: "list" }, "Check desktop status"],
    [{ params: { action: "screenshot" } }, "Inspect the screen"],
    [{ action: "dance" }, "Use the desktop"],
    [{ action: "act", description: "Open the mail app" }, "Open the mail app"],
  ])("labels %j", (input, label) => {
    expect(remoteDesktopLabel(desk(input))).toBe(label);
  });

  it.each([
    ["[desk:1] ERROR: no display", "Failed"],
    [JSON.stringify({ value: { text: "ERROR: crashed" } }), "Failed"],
    [{ success: false }, "Failed"],
    ["all good", null],
  ])("classifies the output %j", (output, state) => {
    expect(remoteDesktopStepState(desk({}), block({ type: "tool_result", toolOutput: output }), false)).toBe(state);
  });

  it("marks an unfinished step of a stopped chat as interrupted", () => {
    expect(remoteDesktopStepState(block({ type: "tool_call", state: "running" }), undefined, true)).toBe("Interrupted");
  });
});

describe("output files and links", () => {
  it("reads files from text output, drops duplicates and fills defaults", () => {
    const files = outputFilesOf('Saved: {"outputFiles":[{"fileAssetId":" f1 ","presentation":"inline","mimeType":"image/png"},{"fileAssetId":"f1"},{"filename":"x"}]}');
    expect(files).toEqual([
      { fileAssetId: "f1", filename: "download", mimeType: "image/png", sizeBytes: undefined, downloadUrl: "/api/llm/v2/chat/files/f1/download?redirect=1", presentation: "inline" },
    ]);
  });

  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["/ai/chat-1", "/ai/chat-1"],
    ["javascript:alert(1)", undefined],
    ["data:text/html,x", undefined],
    ["//evil.example/x", undefined],
    ["file:///etc/passwd", undefined],
  ])("links %s only when safe", (href, safe) => {
    expect(safeHref(href)).toBe(safe);
  });
});

describe("agent reports", () => {
  it("reads attributes with entities and child texts", () => {
    const report = parseAgentReportText(
      '  <agentReport kind="trigger_run" status="partial" subagent="Ops &amp; Co" truncated="true" onload="x"><output>Done &lt;/output&gt; here</output><note> n </note></agentReport>',
    );
    expect(report).toMatchObject({ attributes: { kind: "trigger_run", status: "partial", subagent: "Ops & Co", truncated: "true" }, output: "Done </output> here", note: "n", truncated: true });
    expect(report?.attributes).not.toHaveProperty("onload");
    expect(reportVerb("partial")).toBe("finished with issues");
    expect(reportTitle(report!.attributes)).toBe("Scheduled run");
    expect(reportTitle({ kind: "code_review" })).toBe("code review");
    expect(parseAgentReportText("hello <agentReport/>")).toBeNull();
  });
});

describe("formats", () => {
  it.each([
    [999, "999"],
    [1500, "1k"],
    [2_500_000, "2M"],
    [3_900_000_000, "3B"],
  ])("tokens %d", (value, text) => expect(formatTokens(value)).toBe(text));

  it.each([
    [1234.5, "$1,234.50"],
    [0.005, "$0.0050"],
    [0.00005, "$0.000050"],
    [0, "$0.00"],
  ])("money %d", (value, text) => expect(formatMoney(value)).toBe(text));

  it("times and sizes", () => {
    expect([formatDurationMs(1500), formatDurationMs(999)]).toEqual(["1.5s", "999ms"]);
    expect([formatElapsed(3_720_000), formatElapsed(184_000), formatElapsed(5_000)]).toEqual(["1h 2m", "3m 4s", "5s"]);
    expect([formatDelay(45), formatDelay(120), formatDelay(125), formatDelay(0)]).toEqual(["45s", "2m", "2m 5s", "1s"]);
    expect([formatSize(512), formatSize(1536), formatSize(5 * 1024 * 1024)]).toEqual(["512 B", "1.5 KB", "5.0 MB"]);
  });
});
