// A chat whose transcript holds every kind of block the agent page renders, and a message made of the
// Markdown a hostile answer could carry.

const at = (minute: number) => `2026-03-02T09:${String(minute).padStart(2, "0")}:00.000Z`;

export const HOSTILE_MARKDOWN = [
  "Hostile content follows.",
  "<script>window.__ran = 'script'</script>",
  '<img src="x" onerror="window.__ran = \'img\'">',
  '<iframe src="https://evil.example/"></iframe>',
  "[click me](javascript:window.__ran='link') and [data](data:text/html,<script>window.__ran='data'</script>)",
  "![tracker](https://tracker.example/pixel.png?chat=secret)",
  "x".repeat(3000),
  Array.from({ length: 60 }, (_, i) => `${"  ".repeat(i)}- nested ${i}`).join("\n"),
].join("\n\n");

const call = (id: string, toolName: string, toolInput: unknown, sequence: number, state = "succeeded") => ({
  id: `call-${id}`,
  sequence,
  type: "tool_call",
  toolName,
  toolCallId: id,
  toolInput,
  state,
});
const result = (id: string, toolOutput: unknown, sequence: number, extra: Record<string, unknown> = {}) => ({
  id: `result-${id}`,
  sequence,
  type: "tool_result",
  toolCallId: id,
  toolOutput,
  state: "done",
  ...extra,
});

export function everyBlockKindTurns(): Record<string, unknown>[] {
  return [
    {
      id: "u1",
      sequence: 1,
      actor: "user",
      status: "completed",
      createdAt: at(0),
      blocks: [{ id: "u1b", sequence: 0, type: "text", body: "Plan the **launch** of the board." }, { id: "u1f", sequence: 1, type: "file", filename: "brief.pdf" }],
    },
    {
      id: "a2",
      sequence: 2,
      actor: "assistant",
      status: "completed",
      createdAt: at(1),
      startedAt: at(1),
      completedAt: at(3),
      usage: { inputTokens: 1500, totalTokens: 4200 },
      blocks: [
        { id: "a2r", sequence: 0, type: "reasoning", body: "The user wants a plan; start with a to-do list." },
        { id: "a2t", sequence: 1, type: "text", body: "Let me plan this." },
        call("todo", "remember_project_workflow_plan", { label: "Launch plan", steps: ["[x] Draft the brief", "[-] Review the board", "[!] Book the venue", "Announce"] }, 2),
        result("todo", { ok: true }, 3),
        call("search", "web_search", { query: "launch checklist" }, 4),
        result(
          "search",
          { outputFiles: [{ fileAssetId: "shot-1", filename: "board.png", mimeType: "image/png", presentation: "inline" }, { fileAssetId: "sheet-1", filename: "plan.xlsx", sizeBytes: 18432 }] },
          5,
          { content: { durationMs: 1500 } },
        ),
      ],
    },
    {
      id: "a3",
      sequence: 3,
      actor: "assistant",
      status: "completed",
      createdAt: at(4),
      blocks: [
        call("d1", "read_remote_desktop_docs", {}, 0),
        result("d1", "Instructions", 1),
        call("d2", "remote_desktop", { action: "start" }, 2),
        result("d2", "[desk:1] ERROR: no display", 3),
        call("d3", "remote_desktop", { action: "screenshot" }, 4),
        result("d3", "ok", 5),
      ],
    },
    {
      id: "a4",
      sequence: 4,
      actor: "assistant",
      status: "completed",
      createdAt: at(6),
      usage: { inputTokens: 2100, totalTokens: 900 },
      blocks: [
        {
          id: "a4t",
          sequence: 0,
          type: "text",
          body: [
            "## The plan",
            "1. Finish the **review** ([source](https://example.com/checklist))",
            "2. See the [signed brief](citation://doc/123e4567-e89b-12d3-a456-426614174000)",
            "",
            "- [x] brief",
            "- [ ] venue",
            "",
            "```python",
            "print('launch')",
            "```",
            "",
            "| Step | Owner |",
            "| --- | --- |",
            "| Venue | Ada |",
          ].join("\n"),
        },
      ],
    },
    {
      id: "u5",
      sequence: 5,
      actor: "user",
      status: "completed",
      createdAt: at(8),
      metadata: { source: "agent_report" },
      blocks: [
        {
          id: "u5b",
          sequence: 0,
          type: "text",
          body: '<agentReport kind="delegation" status="failed" subagent="Venue scout" runChatId="run-7" error="No venue answered" triggerId="trg-1"><output>Called three venues.</output><note>Try again on Monday.</note></agentReport>',
        },
      ],
    },
    {
      id: "a6",
      sequence: 6,
      actor: "assistant",
      status: "completed",
      createdAt: at(9),
      blocks: [{ id: "a6t", sequence: 0, type: "text", body: HOSTILE_MARKDOWN }, { id: "a6f", sequence: 1, type: "image", filename: "venue.jpg" }],
    },
  ];
}

export const EVERY_BLOCK_KIND_EXTRA = { compactionCheckpoints: [{ id: "k1", coversThroughSequence: 4 }], subagentLabel: "Board keeper" };

/** A one-pixel PNG, as `cloud_asset` answers a screenshot preview. */
export const PIXEL_PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
