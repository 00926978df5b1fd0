import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { everyBlockKindTurns, EVERY_BLOCK_KIND_EXTRA, PIXEL_PNG } from "./chatFixtures";
import { StubChatService } from "./chatService";
import type { Locator } from "playwright-core";
import { NO_PROBLEMS, startPageHarness, type PageHarness } from "./harness";

let harness: PageHarness;
beforeAll(async () => {
  harness = await startPageHarness();
});
afterAll(async () => {
  await harness?.close();
});

/** Activates a control from the keyboard, as a reader tabbing through the transcript does. */
async function press(control: Locator): Promise<void> {
  await control.focus();
  await control.press("Enter");
}

describe("the agent view in Chromium", () => {
  it("sends a message and shows the answer when it arrives", async () => {
    const service = new StubChatService();
    const opened = await harness.openView({ view: "agent", commands: service.commands() });
    const { page } = opened;
    await page.getByText("What would you like to do today Ada?").waitFor();
    const field = page.getByLabel("Message");
    await field.fill("Summarise the board");
    await field.press("Enter");

    // The message shows at once, the agent works, then its answer replaces the working state.
    await page.getByText("Summarise the board").first().waitFor();
    await page.getByRole("button", { name: "Stop" }).waitFor();
    await page.getByText("const answer = 42;").waitFor({ timeout: 15_000 });
    await page.getByRole("button", { name: "Send" }).waitFor();
    await opened.screenshot("agent-conversation");

    const posted = service.requests.filter((r) => r.method === "POST");
    expect(posted).toHaveLength(1);
    expect(posted[0].body).toMatchObject({
      input: { content: "Summarise the board", fileAssetIds: [] },
      subagentId: "agent-1",
      context: { resource: "fennelwick", resourceId: "board" },
      windowContext: [
        { kind: "fennelwick", title: "Board", resourceId: "board", open: true, workspace: 1 },
        { kind: "mireva-chat", title: "Board agent", resourceId: null, open: true, workspace: 1 },
      ],
    });
    // The page sends every request with its session epoch, through the core.
    const cloud = opened.invocations().filter((i) => i.command === "cloud_request");
    expect(cloud.every((i) => (i.args as { sessionEpoch: number }).sessionEpoch === 3)).toBe(true);

    // A second message goes to the same chat.
    await field.fill("Thanks");
    await field.press("Enter");
    await page.getByText("You said Thanks", { exact: false }).waitFor({ timeout: 15_000 });
    expect(service.requests.filter((r) => r.method === "POST").at(-1)?.body).toMatchObject({ chatId: "chat-1" });
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("opened, takes what the user types at once in its message field; reloaded, leaves the focus alone", async () => {
    const service = new StubChatService();
    const opened = await harness.openView({ view: "agent", commands: service.commands() });
    const { page } = opened;
    await page.getByText("What would you like to do today Ada?").waitFor();
    const field = page.getByLabel("Message");
    await expect.poll(() => field.evaluate((element) => element === document.activeElement)).toBe(true);
    // The page told the core it can take the person's keys (its window holds them until then), once.
    await expect.poll(() => opened.invocations().filter((call) => call.command === "agent_window_ready").length).toBe(1);
    // No click first: the keys go where the caret already is.
    await page.keyboard.type("Summarise the board");
    expect(await field.inputValue()).toBe("Summarise the board");
    await opened.screenshot("agent-opened-typed");

    await page.reload();
    await page.getByText("What would you like to do today Ada?").waitFor();
    // Two frames: the chat's effects have run by then.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(await page.getByLabel("Message").evaluate((element) => element === document.activeElement)).toBe(false);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("renders a transcript with every block kind, runs nothing and navigates nowhere", async () => {
    const service = new StubChatService();
    service.addChat({ id: "chat-all", status: "completed", turns: everyBlockKindTurns(), pollsUntilDone: 0, label: "Launch plan", extra: EVERY_BLOCK_KIND_EXTRA });
    const commands = {
      ...service.commands(),
      cloud_asset: { result: { data: PIXEL_PNG, content_type: "image/png" } },
    };
    const opened = await harness.openView({ view: "agent", commands, size: { width: 720, height: 3200 } });
    const { page } = opened;
    await page.getByText("What would you like to do today Ada?").waitFor();
    // Without a chat, compaction is refused and nothing is sent.
    await page.getByLabel("Message").fill("/compact");
    await page.getByLabel("Message").press("Enter");
    await page.getByText("Start a chat before compacting.").waitFor();
    expect(service.requests.filter((r) => r.method !== "GET")).toEqual([]);

    // The first message lands in the fixture chat, which the page then follows.
    service.newChatId = "chat-all";
    service.processingPolls = 0;
    await page.getByLabel("Message").fill("Show me everything");
    await page.getByLabel("Message").press("Enter");
    await page.getByText("Compaction checkpoint").waitFor({ timeout: 15_000 });
    // The agent's finished work is folded away; open every section. Sections and cards are opened from the
    // keyboard: opening one grows the transcript while it animates, and a transcript pinned to its bottom moves
    // everything in view meanwhile, so a pointer click can land on whatever has moved under the pointer.
    const folded = page.getByRole("button", { name: /^Worked/, expanded: false });
    while ((await folded.count()) > 0) await press(folded.first());
    await page.getByText("Remote desktop steps").waitFor();

    for (const text of ["Create session to-do list", "Web search", "Compaction checkpoint", "Delegated task", "Venue scout", "python", "1k context"]) {
      await page.getByText(text, { exact: false }).first().waitFor();
    }
    await press(page.getByRole("button", { name: /^Web search/ }));
    await press(page.getByRole("button", { name: "Open board.png" }));
    await page.getByText("Screenshot 1 of 1").waitFor();
    await opened.screenshot("agent-every-block-kind");

    // Nothing of the hostile message ran or became an element.
    const ran = await page.evaluate(() => (window as { __ran?: string }).__ran ?? null);
    expect(ran).toBeNull();
    expect(await page.locator(".chat-markdown script, .chat-markdown iframe, .chat-markdown img").count()).toBe(0);
    expect(await page.locator('a[href^="javascript:"], a[href^="data:"]').count()).toBe(0);
    await page.getByText("click me").click();
    expect(new URL(page.url()).searchParams.get("view")).toBe("agent");

    // A web link goes to the system browser through the core.
    await press(page.getByRole("link", { name: "source" }));
    await expect.poll(() => opened.invocations().some((i) => i.command === "open_external")).toBe(true);
    expect(opened.invocations().find((i) => i.command === "open_external")?.args).toEqual({ url: "https://example.com/checklist" });
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("scrolls a long to-do list to the item under way", async () => {
    const service = new StubChatService();
    const done = Array.from({ length: 9 }, (_, i) => `[x] Step ${i + 1}`);
    const steps = [...done, "[-] Step 10 under way", "Step 11", "Step 12"];
    const todo = { id: "c", sequence: 0, type: "tool_call", toolName: "remember_project_workflow_plan", toolCallId: "todo", toolInput: { label: "Long plan", steps }, state: "succeeded" };
    // The agent keeps working on the message, so its steps stay open, and writes the plan as it goes.
    service.processingPolls = 10_000;
    const opened = await harness.openView({ view: "agent", commands: service.commands() });
    const { page } = opened;
    await page.getByLabel("Message").fill("Go on");
    await page.getByLabel("Message").press("Enter");
    await expect.poll(() => service.chats.get("chat-1")?.turns.length ?? 0, { timeout: 10_000 }).toBe(2);
    service.chats.get("chat-1")!.turns[1].blocks = [todo, { id: "r", sequence: 1, type: "tool_result", toolCallId: "todo", toolOutput: { ok: true } }];
    const list = page.getByTestId("todo-items");
    await list.waitFor({ timeout: 15_000 });
    await expect.poll(() => list.evaluate((box) => box.scrollTop), { timeout: 5000 }).toBeGreaterThan(0);
    const shown = await list.evaluate((box) => {
      const item = [...box.children].find((child) => child.textContent?.includes("Step 10 under way")) as HTMLElement;
      const outer = box.getBoundingClientRect();
      const inner = item.getBoundingClientRect();
      return { scrolls: box.scrollHeight > box.clientHeight, visible: inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1 };
    });
    expect(shown).toEqual({ scrolls: true, visible: true });
    await opened.screenshot("agent-todo-under-way");
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });
});
