import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { StubAttachmentService, STORAGE_ORIGIN } from "./attachmentService";
import { ExtrasChatService } from "./chatExtrasService";
import { type CommandAnswer, type CommandTable, NO_PROBLEMS, startPageHarness, type PageHarness } from "./harness";

let harness: PageHarness;
beforeAll(async () => {
  harness = await startPageHarness();
});
afterAll(async () => {
  await harness?.close();
});

const daysAgo = (days: number, hour = 10) => {
  const date = new Date();
  date.setDate(date.getDate() - days);
  date.setHours(hour, 15, 0, 0);
  return date.toISOString();
};

/** The agent view with a first message sent, the agent working on it for the whole test and queueing offered. */
async function openWorkingChat(service: ExtrasChatService, commands: CommandTable = service.commands()) {
  service.processingPolls = 10_000;
  const opened = await harness.openView({ view: "agent", commands });
  const { page } = opened;
  const field = page.getByRole("textbox", { name: "Message", exact: true });
  await field.fill("Plan the release");
  await field.press("Enter");
  await page.getByRole("button", { name: "Stop" }).waitFor();
  await page.getByRole("button", { name: "Queue" }).waitFor();
  return { opened, page, field };
}

describe("around the agent chat, in Chromium", () => {
  it("queues messages while the agent works and reorders them by dragging", async () => {
    const service = new ExtrasChatService();
    const { opened, page, field } = await openWorkingChat(service);

    for (const text of ["Check the changelog", "Tag the build", "Write the announcement"]) {
      await field.fill(text);
      await field.press("Enter");
      await page.getByTestId("queue-row").filter({ hasText: text }).waitFor();
    }
    const rows = page.getByTestId("queue-row");
    const order = () => rows.evaluateAll((els) => els.map((el) => el.textContent));
    expect(await order()).toEqual(["Check the changelog", "Tag the build", "Write the announcement"]);
    expect(service.requests.filter((r) => r.method === "POST" && r.path === "/api/llm/v2/chat/prompt-queue").map((r) => r.body)).toEqual([
      expect.objectContaining({ chatId: "chat-1", mode: "queued", input: { content: "Check the changelog", fileAssetIds: [] }, model: "claude-sonnet-4-6", planMode: false }),
      expect.objectContaining({ input: { content: "Tag the build", fileAssetIds: [] } }),
      expect.objectContaining({ input: { content: "Write the announcement", fileAssetIds: [] } }),
    ]);

    // The last one dragged onto the top half of the first goes before it.
    await rows.nth(2).dragTo(rows.nth(0), { targetPosition: { x: 40, y: 4 } });
    await expect.poll(order).toEqual(["Write the announcement", "Check the changelog", "Tag the build"]);
    const reorders = () => service.requests.filter((r) => r.path === "/api/llm/v2/chat/prompt-queue/reorder");
    expect(reorders().map((r) => r.body)).toEqual([{ chatId: "chat-1", mode: "queued", orderedItemIds: ["q-3", "q-1", "q-2"] }]);
    await opened.screenshot("agent-queue-panel");

    // Dropped where it already was: nothing is sent.
    await rows.nth(0).dragTo(rows.nth(1), { targetPosition: { x: 40, y: 4 } });
    expect(reorders()).toHaveLength(1);

    // A refused reorder shows the service's text and puts the rows back.
    service.failures.set("POST /api/llm/v2/chat/prompt-queue/reorder", "The queue is locked.");
    await rows.nth(2).dragTo(rows.nth(0), { targetPosition: { x: 40, y: 4 } });
    await page.getByTestId("chat-error").filter({ hasText: "The queue is locked." }).waitFor();
    expect(await order()).toEqual(["Write the announcement", "Check the changelog", "Tag the build"]);
    expect(reorders()).toHaveLength(2);
    service.failures.clear();
    await page.getByTestId("chat-error").getByRole("button", { name: "Close" }).click();

    // A queued item steers the next loop: it moves to the top, pinned while the agent works.
    const patches = () => service.requests.filter((r) => r.method === "PATCH").map((r) => r.body);
    await rows.filter({ hasText: "Tag the build" }).getByRole("button", { name: "Steer the next loop" }).click();
    await expect.poll(order).toEqual(["SteeringTag the build", "Write the announcement", "Check the changelog"]);
    await rows.first().getByRole("button", { name: "Cancel steering" }).waitFor();
    expect(await rows.first().getAttribute("draggable")).toBe("false");
    expect(patches()).toEqual([expect.objectContaining({ chatId: "chat-1", input: {}, mode: "steering", model: "claude-sonnet-4-6", planMode: false })]);
    expect(patches()[0]).not.toHaveProperty("subagentId");

    // Editing loads the text into the composer, which then offers "Update".
    await rows.filter({ hasText: "Check the changelog" }).getByRole("button", { name: "Edit queued message" }).click();
    expect(await field.inputValue()).toBe("Check the changelog");
    await page.getByRole("button", { name: "Update" }).waitFor();
    await field.fill("Check the changelog twice");
    await field.press("Enter");
    await rows.filter({ hasText: "Check the changelog twice" }).waitFor();
    expect(patches()[1]).toMatchObject({ input: { content: "Check the changelog twice", fileAssetIds: [] }, mode: "queued" });
    expect(await field.inputValue()).toBe("");

    // A refused delete puts the row back where it was.
    service.failures.set("DELETE /api/llm/v2/chat/prompt-queue/", "Deleting is not allowed.");
    await rows.filter({ hasText: "Write the announcement" }).getByRole("button", { name: "Delete queued message" }).click();
    await page.getByTestId("chat-error").filter({ hasText: "Deleting is not allowed." }).waitFor();
    expect(await order()).toEqual(["SteeringTag the build", "Write the announcement", "Check the changelog twice"]);
    await opened.screenshot("agent-queue-steering");
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("opens the picker with Ctrl+K and chooses with Enter", async () => {
    const service = new ExtrasChatService();
    service.processingPolls = 0;
    const opened = await harness.openView({ view: "agent", commands: service.commands() });
    const { page } = opened;
    await page.getByText("What would you like to do today Ada?").waitFor();
    const trigger = page.getByTestId("model-picker-trigger");
    // The mini-app's linked agent answers; a new chat may still change it.
    await expect.poll(() => trigger.getAttribute("title")).toBe("Change from Agent to another agent or model");

    await page.getByRole("textbox", { name: "Message", exact: true }).focus();
    await page.keyboard.press("Control+k");
    const search = page.getByPlaceholder("Search agents and models");
    await search.waitFor();
    await page.getByText("Team").waitFor();
    await page.getByText("Current agent").waitFor();
    await page.getByText("Llama 3.1 70b Instruct").waitFor();
    // The picture once the popover has faded in.
    await expect.poll(() => page.getByRole("dialog").evaluate((el) => getComputedStyle(el).opacity)).toBe("1");
    await opened.screenshot("agent-model-picker");

    await search.fill("release");
    await search.press("Enter");
    await expect.poll(() => trigger.textContent()).toContain("Release captain");
    await expect.poll(() => search.count()).toBe(0);

    // No agent matches: Enter takes the first model of the first group, and the agent goes.
    await page.keyboard.press("Control+k");
    await search.fill("haiku");
    await search.press("Enter");
    await expect.poll(() => trigger.textContent()).toBe("Claude Haiku 4.5");
    expect(await trigger.getAttribute("title")).toBe("Select agent or model");

    await page.keyboard.press("Control+k");
    await search.fill("nothing like this");
    await page.getByText('No matches for "nothing like this"').waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => search.count()).toBe(0);

    await page.getByRole("textbox", { name: "Message", exact: true }).fill("Hello");
    await page.getByRole("textbox", { name: "Message", exact: true }).press("Enter");
    await expect.poll(() => service.requests.filter((r) => r.method === "POST").length).toBe(1);
    const sent = service.requests.find((r) => r.method === "POST")?.body as Record<string, unknown>;
    expect(sent.model).toBe("claude-haiku-4-5");
    expect(sent).not.toHaveProperty("subagentId");

    // While the agent works no choice is allowed, so Ctrl+K does nothing.
    service.processingPolls = 10_000;
    await page.getByRole("textbox", { name: "Message", exact: true }).fill("More");
    await page.getByRole("textbox", { name: "Message", exact: true }).press("Enter");
    await page.getByRole("button", { name: "Stop" }).waitFor();
    await page.keyboard.press("Control+k");
    expect(await search.count()).toBe(0);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("shows the history by day, opens a chat from it and shares that chat", async () => {
    const service = new ExtrasChatService();
    const usage = (total: number) => ({ totalCostUsd: total, tokenCostUsd: total * 0.8, toolCostUsd: total * 0.2 });
    service.chatList = [
      { id: "chat-h1", label: "Quarterly figures", preview: "Pull the Q3 numbers", model: "claude-sonnet-4-6", status: "completed", messageCount: 6, tokenEstimate: 18_400, usage: usage(1.25), updatedAt: daysAgo(0) },
      { id: "chat-h2", label: "Release notes", preview: "Draft the notes for 0.1.2", model: "gpt-5", subagentId: "agent-7", subagentLabel: "Release captain", status: "processing", messageCount: 3, tokenEstimate: 5_100, usage: usage(0.42), updatedAt: daysAgo(1) },
      { id: "chat-h3", label: "Board clean-up", preview: "", model: "meta-llama/llama-3.1-70b-instruct", subagentId: "agent-1", status: "failed", messageCount: 2, tokenEstimate: 900, usage: usage(0.0042), updatedAt: daysAgo(3) },
      { id: "chat-h4", label: "Onboarding plan", preview: "Welcome pack for new staff", model: "claude-haiku-4-5", status: "compaction_failed", messageCount: 40, tokenEstimate: 1_250_000, usage: usage(12.5), updatedAt: daysAgo(20) },
    ];
    service.addChat({ id: "chat-h1", status: "completed", turns: [], pollsUntilDone: 0, label: "Quarterly figures", extra: { canAdmin: true } });
    const opened = await harness.openView({ view: "agent", commands: service.commands(), size: { width: 760, height: 720 } });
    const { page } = opened;
    await page.getByText("What would you like to do today Ada?").waitFor();
    // Without a chat there is nothing to share.
    expect(await page.getByRole("button", { name: "Share" }).isDisabled()).toBe(true);

    await page.getByRole("button", { name: "History" }).click();
    const panel = page.getByTestId("history-panel");
    for (const text of ["Today", "Yesterday", "Earlier this week", "Earlier", "Release captain", "running", "compact failed", "No preview available yet.", "Llama 3.1 70b Instruct", "Claude Sonnet 4.6"]) {
      await panel.getByText(text, { exact: true }).first().waitFor();
    }
    expect(await panel.getByLabel("Cost details. Total $1.25. Tokens $1.00. Tools $0.25.").count()).toBe(1);
    await opened.screenshot("agent-history-panel");

    await page.getByPlaceholder("Search conversations, messages, tool calls...").fill("$1.25");
    await expect.poll(() => panel.getByTestId("history-row").count()).toBe(1);
    await page.getByPlaceholder("Search conversations, messages, tool calls...").fill("no such chat");
    await panel.getByText("No conversations found.").waitFor();
    await page.getByPlaceholder("Search conversations, messages, tool calls...").fill("quarterly");
    await panel.getByTestId("history-row").click();
    await expect.poll(() => panel.count()).toBe(0);
    await page.getByTestId("chat-title").filter({ hasText: "Quarterly figures" }).waitFor();

    const share = page.getByRole("button", { name: "Share" });
    await expect.poll(() => share.isEnabled()).toBe(true);
    await share.click();
    const dialog = page.getByRole("dialog", { name: "Share Chat" });
    await dialog.getByText("Grace Hopper").waitFor();
    expect(await dialog.getByLabel("Share link").inputValue()).toBe("https://api.test/ai/chat-h1");
    await dialog.getByRole("button", { name: "Copy link" }).click();
    await dialog.getByText(/^(Link copied|Failed to copy link)$/).waitFor();
    await expect.poll(() => dialog.evaluate((el) => getComputedStyle(el.closest(".MuiDialog-container") ?? el).opacity)).toBe("1");
    await opened.screenshot("agent-share-dialog");

    await dialog.getByLabel("People or groups").click();
    // Grace already has access: only the others are offered.
    expect(await page.getByRole("option").allTextContents()).toEqual(["Alan Turing", "Operations"]);
    await page.getByRole("option", { name: "Alan Turing" }).click();
    await dialog.getByRole("button", { name: "Add" }).click();
    await dialog.getByRole("button", { name: "Remove Alan Turing access" }).waitFor();
    await dialog.getByRole("button", { name: "Remove Grace Hopper access" }).click();
    await expect.poll(() => dialog.getByText("Grace Hopper").count()).toBe(0);
    const posted = service.requests.filter((r) => r.method === "POST" && r.path === "/api/chats/chat-h1/share").map((r) => r.body);
    expect(posted).toEqual([
      { action: "add", subjectType: "user", subjectId: "u-alan" },
      { action: "remove", permissionId: "perm-1" },
    ]);
    await dialog.getByRole("button", { name: "Done" }).click();
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });
});

describe("queued prompts that do not go as the user meant, in Chromium", () => {
  it("a prompt the agent takes while it is edited ends the edit with the draft back and says it was already sent", async () => {
    const service = new ExtrasChatService();
    const { opened, page, field } = await openWorkingChat(service);
    await field.fill("Tag the build");
    await field.press("Enter");
    const row = page.getByTestId("queue-row").filter({ hasText: "Tag the build" });
    await row.getByRole("button", { name: "Steer the next loop" }).click();
    await row.getByRole("button", { name: "Cancel steering" }).waitFor();

    await field.fill("Also check the changelog");
    await row.getByRole("button", { name: "Edit queued message" }).click();
    expect(await field.inputValue()).toBe("Also check the changelog\n\nTag the build");
    await page.getByRole("button", { name: "Update" }).waitFor();
    await field.fill("Also check the changelog\n\nTag the build as 0.1.3");
    // The prompt being edited offers to call the edit off instead of editing it again.
    await row.getByRole("button", { name: "Cancel editing" }).waitFor();
    await opened.screenshot("agent-queue-editing");

    service.takeQueued("chat-1", "q-1");
    const notice = page.getByTestId("chat-notice");
    await notice.filter({ hasText: "The queued message you were editing was already sent. Your changes were not saved." }).waitFor();
    expect(await notice.getByTestId("chat-notice-text").textContent()).toBe("Also check the changelog\n\nTag the build as 0.1.3");
    expect(await field.inputValue()).toBe("Also check the changelog");
    expect(await page.getByRole("button", { name: "Update" }).count()).toBe(0);
    expect(await page.getByTestId("queue-row").count()).toBe(0);
    await page.getByText("Tag the build", { exact: true }).waitFor();
    await opened.screenshot("agent-queue-edit-taken");
    // The mode change was the only write: no Update went out.
    const patches = service.requests.filter((r) => r.method === "PATCH").map((r) => r.body);
    expect(patches).toEqual([expect.objectContaining({ input: {}, mode: "steering" })]);

    await notice.getByRole("button", { name: "Close" }).click();
    expect(await notice.count()).toBe(0);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("a message the queue refuses after a switch of chats stays out of the new chat: a notice keeps its text, its upload is deleted", async () => {
    const service = new ExtrasChatService();
    // The uploads and the models that read files come from the attachment stub; the rest is the chat's.
    const files = new StubAttachmentService();
    const chatCommands = service.commands();
    const fileCommands = files.commands();
    const commands = {
      ...chatCommands,
      cloud_request: (args: unknown) => {
        const { path } = (args as { request: { path: string } }).request;
        const stub = path.startsWith("/api/llm/v2/chat/uploads") || path === "/api/llm/v1/models" ? fileCommands : chatCommands;
        return (stub.cloud_request as (args: unknown) => CommandAnswer | Promise<CommandAnswer>)(args);
      },
    };
    const { opened, page, field } = await openWorkingChat(service, commands);
    const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "PUT", "Access-Control-Allow-Headers": "Content-Type" };
    await page.route(`${STORAGE_ORIGIN}/**`, (route) => route.fulfill({ status: route.request().method() === "OPTIONS" ? 204 : 200, headers: cors, body: "" }));
    await page.locator('button[aria-label="Attach file"][aria-disabled="false"]').waitFor();
    await page.getByTestId("attach-input").setInputFiles({ name: "checklist.txt", mimeType: "text/plain", buffer: Buffer.from("1. tag") });
    await page.locator('[data-status="ready"]', { hasText: "checklist.txt" }).waitFor();

    service.failures.set("POST /api/llm/v2/chat/prompt-queue", "The queue is closed for this chat.");
    const release = service.hold("POST /api/llm/v2/chat/prompt-queue");
    await field.fill("Then write the announcement");
    await field.press("Enter");
    await expect.poll(() => field.inputValue()).toBe("");
    await page.getByRole("button", { name: "New chat" }).click();
    await page.getByText("What would you like to do today Ada?").waitFor();
    release();

    const notice = page.getByTestId("chat-notice");
    await notice
      .filter({ hasText: "Your message to the chat you left was not sent. The queue is closed for this chat. Its files were removed." })
      .waitFor();
    expect(await notice.getByTestId("chat-notice-text").textContent()).toBe("Then write the announcement");
    expect(await field.inputValue()).toBe("");
    expect(await page.getByTestId("attachment-chips").count()).toBe(0);
    expect(await page.getByTestId("chat-error").count()).toBe(0);
    await expect.poll(() => [...files.uploads.values()].map((u) => u.state)).toEqual(["deleted"]);
    await opened.screenshot("agent-queue-refused-after-switch");
    // Chromium reports the storage request the test's route fulfilled as aborted; the upload itself succeeded.
    const problems = await opened.problems();
    expect(problems.failedRequests.every((entry) => entry.startsWith(`${STORAGE_ORIGIN}/bucket/`))).toBe(true);
    expect({ ...problems, failedRequests: [] }).toEqual(NO_PROBLEMS);
    await opened.close();
  });
});
