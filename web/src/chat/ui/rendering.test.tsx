import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeCore } from "../../test/fakeCore";
import type { Turn } from "../records";
import { ChatMarkdown } from "./ChatMarkdown";
import { Composer, composerMaxHeight, sendsOnKey } from "./Composer";
import { CITATION_INVALID_TEXT, citationDocumentId, Transcript } from "./Transcript";

function renderMarkdown(text: string) {
  return render(<ChatMarkdown text={text} />).container;
}

describe("Markdown safety", () => {
  it.each([
    ["a script element", "<script>window.__ran = 1</script>", "script"],
    ["an iframe", '<iframe src="https://evil.example"></iframe>', "iframe"],
    ["an image with onerror", "<img src=x onerror=\"window.__ran = 1\">", "img"],
    ["an svg with onload", '<svg onload="window.__ran = 1"></svg>', "svg"],
    ["a link element", '<a href="javascript:alert(1)">x</a>', "a"],
  ])("shows %s as text", (_name, source, tag) => {
    const container = renderMarkdown(source);
    expect(container.querySelector(tag)).toBeNull();
    expect(container.textContent).toContain(source.slice(0, 8));
    expect((window as { __ran?: number }).__ran).toBeUndefined();
  });

  it.each([
    ["[x](javascript:alert(1))"],
    ["[x](JavaScript:alert(1))"],
    ["[x]( javascript:alert(1))"],
    ["[x](%6Aavascript:alert(1))"],
    ["[x](vbscript:msgbox(1))"],
    ["[x](data:text/html;base64,PHNjcmlwdD4=)"],
    ["[x](file:///etc/passwd)"],
    ["[x](mireva-app://localhost/index.html)"],
    ["<javascript:alert(1)>"],
  ])("renders %s without a link", (source) => {
    const container = renderMarkdown(source);
    expect(container.querySelector("a")).toBeNull();
  });

  it("opens web links in a new context without opener or referrer, anchors in place", () => {
    const container = renderMarkdown("[web](https://example.com/a) [here](#section) [path](/ai/c1)");
    const [web, anchor, path] = [...container.querySelectorAll("a")];
    expect(web.getAttribute("href")).toBe("https://example.com/a");
    expect(web.getAttribute("target")).toBe("_blank");
    expect(web.getAttribute("rel")).toBe("noopener noreferrer");
    expect(anchor.getAttribute("href")).toBe("#section");
    expect(anchor.hasAttribute("target")).toBe(false);
    expect(path.getAttribute("href")).toBe("/ai/c1");
  });

  it("loads no remote picture: it becomes a link to open in the browser", () => {
    const container = renderMarkdown("![chart](https://tracker.example/p.png?chat=secret)");
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("a")?.getAttribute("href")).toBe("https://tracker.example/p.png?chat=secret");
  });

  it("shows a code block's language and keeps task boxes read-only", () => {
    const container = renderMarkdown("```python\nprint(1)\n```\n\n- [ ] open\n- [x] done");
    expect(screen.getByTestId("code-language").textContent).toBe("python");
    expect(container.querySelector("pre code")?.textContent).toBe("print(1)");
    const boxes = [...container.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
    expect(boxes.map((box) => box.checked)).toEqual([false, true]);
    fireEvent.click(boxes[0]);
    expect(boxes[0].checked).toBe(false);
  });

  it("survives over-long lines and deeply nested lists", () => {
    const longLine = "x".repeat(200_000);
    const nested = Array.from({ length: 200 }, (_, i) => `${"  ".repeat(i)}- level ${i}`).join("\n");
    const container = renderMarkdown(`${longLine}\n\n${nested}`);
    expect(container.textContent).toContain("level 0");
    expect(container.textContent?.length).toBeGreaterThan(200_000);
  });
});

describe("citations", () => {
  it.each([
    ["citation://doc/123e4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-426614174000"],
    ["citation://doc/123e4567%2De89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-426614174000"],
    ["citation://doc/../profile", null],
    ["citation://web/123e4567-e89b-12d3-a456-426614174000", null],
    ["citation://doc/%E0%A4%A", null],
  ])("reads %s", (target, id) => {
    expect(citationDocumentId(target)).toBe(id);
  });

  it("says an invalid citation is invalid and requests nothing", async () => {
    const core = installFakeCore({});
    render(<Transcript turns={[agentText(1, "See [doc](citation://doc/nope)")]} checkpoints={[]} hasMoreTurns={false} tokensBeforeTurns={0} busy={false} cancelling={false} agentLabel="Agent" />);
    fireEvent.click(screen.getByRole("button", { name: "doc" }));
    expect(await screen.findByText(CITATION_INVALID_TEXT)).toBeTruthy();
    expect(core.calls).toEqual([]);
  });
});

function agentText(sequence: number, body: string, extra: Partial<Turn> = {}): Turn {
  return { id: `t${sequence}`, sequence, actor: "assistant", status: "completed", blocks: [{ id: `b${sequence}`, sequence: 0, type: "text", body }], ...extra };
}

describe("transcript blocks", () => {
  const base = { checkpoints: [], hasMoreTurns: false, tokensBeforeTurns: 0, busy: false, cancelling: false, agentLabel: "Planner" };
  const call = (id: string, toolName: string, toolInput: unknown, state = "succeeded") => ({ id: `call-${id}`, sequence: 0, type: "tool_call", toolName, toolCallId: id, toolInput, state });
  const result = (id: string, toolOutput: unknown) => ({ id: `result-${id}`, sequence: 1, type: "tool_result", toolCallId: id, toolOutput, state: "done" });

  it.each([
    ["a user message", { id: "u", sequence: 1, actor: "user", blocks: [{ id: "x", sequence: 0, type: "text", body: "Hello there" }] }, "Hello there"],
    ["reasoning", { id: "a", sequence: 1, actor: "assistant", blocks: [{ id: "x", sequence: 0, type: "reasoning", body: "Thinking it over" }] }, "Worked"],
    ["a tool step", { id: "a", sequence: 1, actor: "assistant", blocks: [call("1", "web_search", { q: "x" }), result("1", "ok")] }, "Web search"],
    ["a to-do list", { id: "a", sequence: 1, actor: "assistant", blocks: [call("1", "remember_project_workflow_plan", { steps: ["[x] plan", "ship"] })] }, "Create session to-do list"],
    ["remote desktop steps", { id: "a", sequence: 1, actor: "assistant", blocks: [call("1", "remote_desktop", { action: "start" })] }, "Remote desktop steps"],
    ["a file", { id: "a", sequence: 1, actor: "assistant", blocks: [{ id: "f", sequence: 0, type: "file", filename: "q3.xlsx" }] }, "q3.xlsx"],
    [
      "an agent report",
      { id: "u", sequence: 1, actor: "user", metadata: { source: "agent_report" }, blocks: [{ id: "r", sequence: 0, type: "text", body: '<agentReport kind="delegation" status="failed" subagent="Ops"><output>Broke</output></agentReport>' }] },
      "Delegated task",
    ],
  ])("shows %s", (_name, turn, shown) => {
    render(<Transcript {...base} turns={[turn as Turn]} />);
    // Finished work is folded away and drawn when opened.
    for (const folded of screen.queryAllByRole("button", { name: /^Worked/, expanded: false })) fireEvent.click(folded);
    expect(screen.getAllByText(shown, { exact: false }).length).toBeGreaterThan(0);
  });

  it("a to-do list's scroller is a stop of the keyboard, named by the list's label", () => {
    const steps = Array.from({ length: 12 }, (_, i) => `Step ${i + 1}`);
    render(<Transcript {...base} turns={[{ id: "a", sequence: 1, actor: "assistant", blocks: [call("1", "remember_project_workflow_plan", { label: "Long plan", steps })] } as Turn]} />);
    for (const folded of screen.queryAllByRole("button", { name: /^Worked/, expanded: false })) fireEvent.click(folded);
    const list = screen.getByRole("list", { name: "Long plan" });
    expect(list.tabIndex).toBe(0);
    list.focus();
    expect(document.activeElement).toBe(list);
  });

  it("shows a checkpoint, the pending agent while busy and the empty text", () => {
    const { rerender } = render(<Transcript {...base} turns={[]} />);
    expect(screen.getByText("No messages yet.")).toBeTruthy();
    rerender(<Transcript {...base} busy turns={[{ id: "u", sequence: 1, actor: "user", blocks: [] }, agentText(2, "a")].slice(0, 1)} checkpoints={[{ id: "k", coversThroughSequence: 1 }]} />);
    expect(screen.getByText("Compaction checkpoint")).toBeTruthy();
    expect(screen.getByTestId("pending-agent").textContent).toContain("Working");
  });

  it("keeps the working section open while busy and shows the tokens", () => {
    render(
      <Transcript
        {...base}
        busy
        processingLabel="Stopping"
        cancelling
        turns={[agentText(1, "", { usage: { inputTokens: 1500, totalTokens: 2_500_000 }, blocks: [call("1", "web_search", {}, "running")] })]}
      />,
    );
    expect(screen.getByRole("button", { expanded: true }).textContent).toContain("Stopping");
    expect(screen.getByRole("status").textContent).toContain("Stopping");
    expect(screen.getByText(/1k context/)).toBeTruthy();
    expect(screen.getByText(/2M total/)).toBeTruthy();
    expect(screen.getByTestId("tool-step").textContent).toContain("Stopping");
  });

  it("shows what changed in earlier items, a turn joining a group, a finished run and a new agent name", () => {
    const user = (sequence: number, body: string): Turn => ({ id: `u${sequence}`, sequence, actor: "user", blocks: [{ id: `ub${sequence}`, sequence: 0, type: "text", body }] });
    const first = [user(1, "First question"), agentText(2, "First answer"), user(3, "Second question"), agentText(4, "Second answer")];
    const { rerender } = render(<Transcript {...base} busy turns={first} />);
    expect(screen.getByRole("status").textContent).toContain("Working");
    // A poll brings a new record of an earlier turn, with the rest of the chat unchanged.
    const edited = first.map((turn) => (turn.id === "t2" ? agentText(2, "First answer, revised") : turn));
    rerender(<Transcript {...base} busy turns={edited} />);
    expect(screen.getByText("First answer, revised")).toBeTruthy();
    expect(screen.queryByText("First answer")).toBeNull();
    // A turn of the same agent joins the last group; then the run ends.
    rerender(<Transcript {...base} busy turns={[...edited, agentText(5, "Follow-up")]} />);
    expect(screen.getAllByTestId("agent-item")).toHaveLength(2);
    expect(screen.getAllByTestId("agent-item")[1].textContent).toContain("Follow-up");
    rerender(<Transcript {...base} turns={[...edited, agentText(5, "Follow-up")]} />);
    expect(screen.queryByRole("status")).toBeNull();
    rerender(<Transcript {...base} agentLabel="Board keeper" turns={[...edited, agentText(5, "Follow-up")]} />);
    expect(screen.getAllByText("Board keeper")).toHaveLength(2);
  });

  it("keeps every item as it was, in order, when an older page arrives in front or a turn is appended", () => {
    // Questions, and answers whose steps can be opened, across several dozen sequences.
    const question = (sequence: number): Turn => ({ id: `u${sequence}`, sequence, actor: "user", blocks: [{ id: `q${sequence}`, sequence: 0, type: "text", body: `Question ${sequence}` }] });
    const answer = (sequence: number) => agentText(sequence, "", { blocks: [call(`s${sequence}`, "web_search", { q: sequence }), result(`s${sequence}`, "ok")] });
    const turns = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => ((from + i) % 2 === 0 ? question(from + i) : answer(from + i)));
    const newer = turns(40, 79);
    const { rerender, container } = render(<Transcript {...base} hasMoreTurns turns={newer} />);
    const rows = () => [...container.querySelectorAll("[data-transcript-row]")] as HTMLElement[];
    // The user opens the steps of the answer to question 70.
    const answerTo70 = () => {
      const at = rows().findIndex((row) => row.textContent?.includes("Question 70"));
      return rows()[at + 1];
    };
    fireEvent.click(within(answerTo70()).getByRole("button", { expanded: false }));
    expect(within(answerTo70()).getByRole("button", { expanded: true })).toBeTruthy();

    rerender(<Transcript {...base} hasMoreTurns={false} turns={[...turns(1, 39), ...newer]} />);
    expect(within(answerTo70()).getByRole("button", { expanded: true })).toBeTruthy();
    rerender(<Transcript {...base} turns={[...turns(1, 39), ...newer, question(80)]} />);
    expect(within(answerTo70()).getByRole("button", { expanded: true })).toBeTruthy();
    // Rows stay in the order of their turns, directly in the list (the view's anchoring walks them).
    const questions = rows()
      .map((row) => Number(/Question (\d+)/.exec(row.textContent ?? "")?.[1]))
      .filter((sequence) => !Number.isNaN(sequence));
    expect(questions).toEqual([...questions].sort((a, b) => a - b));
    expect(questions.at(-1)).toBe(80);
    expect(rows()).toHaveLength(80);
    expect(rows().every((row) => row.parentElement === rows()[0].parentElement)).toBe(true);
  });
});

describe("composer", () => {
  it.each([
    ["Enter", false, false, true],
    ["Enter", true, false, false],
    ["Enter", false, true, false],
    ["a", false, false, false],
  ])("key %s (shift %s, composing %s) sends: %s", (key, shiftKey, composing, sends) => {
    expect(sendsOnKey({ key, shiftKey, nativeEvent: { isComposing: composing } as never })).toBe(sends);
  });

  it.each([
    ["", 25.2 * 12 + 4],
    ["normal", 25.2 * 12 + 4],
    ["20px", 244],
  ])("grows to twelve lines of %j", (lineHeight, max) => {
    expect(composerMaxHeight(lineHeight)).toBeCloseTo(max);
  });

  it("sends on Enter, not on Shift+Enter, and shows the estimate and the buttons", () => {
    const onSend = vi.fn();
    const props = { onChange: vi.fn(), onSend, onStop: vi.fn(), canSend: true, working: false, cancelling: false, canEdit: true };
    const { rerender } = render(<Composer {...props} value="hello world" />);
    const field = screen.getByLabelText("Message");
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    expect(onSend).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSend).toHaveBeenCalledTimes(1);
    expect(screen.getByText("3 tok")).toBeTruthy();
    expect(screen.getByText("Enter send · Shift Enter newline")).toBeTruthy();
    expect(field.getAttribute("placeholder")).toBe("Message the agent...");

    // The button is off, but Enter still runs the send action, whose checks say why nothing goes.
    rerender(<Composer {...props} value="" canSend={false} />);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSend).toHaveBeenCalledTimes(2);
    expect(screen.queryByText(/tok$/)).toBeNull();
    expect(screen.getByRole("button", { name: "Send" }).hasAttribute("disabled")).toBe(true);

    rerender(<Composer {...props} value="" working cancelling />);
    expect(screen.getByRole("button", { name: "Stopping" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByText("stopping")).toBeTruthy();
    rerender(<Composer {...props} value="" canEdit={false} />);
    expect(screen.getByLabelText("Message").getAttribute("placeholder")).toBe("Read-only chat");
  });
});
