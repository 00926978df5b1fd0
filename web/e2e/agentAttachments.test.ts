import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { StubAttachmentService, STORAGE_ORIGIN } from "./attachmentService";
import { NO_PROBLEMS, startPageHarness, type OpenedPage, type PageHarness } from "./harness";

let harness: PageHarness;
beforeAll(async () => {
  // Chromium's fake microphone (a beep) and an automatic yes to its permission prompt.
  harness = await startPageHarness({
    chromiumArgs: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"],
  });
});
afterAll(async () => {
  await harness?.close();
});

interface Stored {
  method: string;
  url: string;
  contentType: string | undefined;
  body: string;
}

/** Plays the storage host: answers the direct uploads (and their CORS preflight) and keeps what arrived. */
async function routeStorage(opened: OpenedPage): Promise<Stored[]> {
  const stored: Stored[] = [];
  const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "PUT", "Access-Control-Allow-Headers": "Content-Type" };
  await opened.page.route(`${STORAGE_ORIGIN}/**`, async (route) => {
    const request = route.request();
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    stored.push({ method: request.method(), url: request.url(), contentType: request.headers()["content-type"], body: request.postData() ?? "" });
    return route.fulfill({ status: 200, headers: cors, body: "" });
  });
  return stored;
}

async function openAgent(service: StubAttachmentService): Promise<OpenedPage> {
  const opened = await harness.openView({ view: "agent", commands: service.commands() });
  await opened.page.getByText("What would you like to do today Ada?").waitFor();
  // The model list has said what the model reads.
  await opened.page.locator('button[aria-label="Attach file"][aria-disabled="false"]').waitFor();
  return opened;
}

describe("attachments in Chromium", () => {
  it("uploads a chosen and a dropped file to the announced storage URL and sends their ids", async () => {
    const service = new StubAttachmentService();
    const opened = await openAgent(service);
    const { page } = opened;
    const stored = await routeStorage(opened);

    await page.getByTestId("attach-input").setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("three cards") });
    await page.locator('[data-status="ready"]', { hasText: "notes.txt" }).waitFor();

    // A drop as a file manager makes it: a DataTransfer carrying a file, over the composer.
    const transfer = await page.evaluateHandle(() => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array([137, 80, 78, 71])], "pixel.png", { type: "image/png" }));
      return data;
    });
    await page.getByTestId("composer").dispatchEvent("dragover", { dataTransfer: transfer });
    await page.getByTestId("composer").dispatchEvent("drop", { dataTransfer: transfer });
    await page.locator('[data-status="ready"]', { hasText: "pixel.png" }).waitFor();
    await opened.screenshot("agent-attachments");

    // The first upload made the chat; the second joined it.
    const inits = service.requests.filter((r) => r.path === "/api/llm/v2/chat/uploads/init");
    expect(inits.map((r) => r.body)).toEqual([
      expect.objectContaining({ filename: "notes.txt", mimeType: "text/plain", sizeBytes: 11, subagentId: "agent-1" }),
      expect.objectContaining({ chatId: "chat-u1", filename: "pixel.png", mimeType: "image/png", sizeBytes: 4 }),
    ]);
    expect(inits[0].body).not.toHaveProperty("chatId");
    expect(stored).toEqual([
      { method: "PUT", url: `${STORAGE_ORIGIN}/bucket/fa-1?sig=abc`, contentType: "text/plain", body: "three cards" },
      expect.objectContaining({ method: "PUT", url: `${STORAGE_ORIGIN}/bucket/fa-2?sig=abc`, contentType: "image/png" }),
    ]);
    expect([...service.uploads.values()].map((u) => u.state)).toEqual(["completed", "completed"]);

    await page.getByLabel("Message").fill("Look at these");
    await page.getByLabel("Message").press("Enter");
    await page.getByText("You said", { exact: false }).waitFor({ timeout: 15_000 });
    const sent = service.requests.filter((r) => r.path === "/api/llm/v2/chat/responses" && r.method === "POST");
    expect(sent.at(-1)?.body).toMatchObject({ chatId: "chat-u1", input: { content: "Look at these", fileAssetIds: ["fa-1", "fa-2"] } });
    expect(await page.getByTestId("attachment-chips").count()).toBe(0);
    // Chromium reports a request that the test's route fulfilled as aborted; the page saw both answers
    // succeed (the files became ready and were completed), so only those reports are set aside.
    const problems = await opened.problems();
    expect(problems.failedRequests.every((entry) => entry.startsWith(`${STORAGE_ORIGIN}/bucket/`))).toBe(true);
    expect({ ...problems, failedRequests: [] }).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("refuses what the model cannot read and the sixth file, deletes a removed upload and attaches a pasted file", async () => {
    const service = new StubAttachmentService();
    const opened = await openAgent(service);
    const { page } = opened;
    await routeStorage(opened);
    const input = page.getByTestId("attach-input");
    await input.setInputFiles({ name: "song.mp3", mimeType: "audio/mpeg", buffer: Buffer.from("id3") });
    await page.getByText("Claude Sonnet 4.6 cannot read song.mp3. The selected model does not support audio attachments.").waitFor();
    await input.setInputFiles(
      Array.from({ length: 6 }, (_, i) => ({ name: `n${i}.txt`, mimeType: "text/plain", buffer: Buffer.from(`note ${i}`) })),
    );
    await page.getByText("You can attach up to 5 files per message.").waitFor();
    await expect.poll(() => page.locator('[data-status="ready"]').count(), { timeout: 15_000 }).toBe(5);
    expect(await page.getByText("n5.txt").count()).toBe(0);

    await page.locator('[data-status="ready"]', { hasText: "n0.txt" }).locator(".MuiChip-deleteIcon").click();
    await expect.poll(() => service.uploads.get("fa-1")?.state).toBe("deleted");
    expect(await page.locator('[data-status="ready"]').count()).toBe(4);

    // A file pasted into the field takes the free place.
    await page.getByLabel("Message").evaluate((field) => {
      const data = new DataTransfer();
      data.items.add(new File(["pasted"], "clip.txt", { type: "text/plain" }));
      field.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await page.locator('[data-status="ready"]', { hasText: "clip.txt" }).waitFor();
    expect(await page.getByLabel("Message").inputValue()).toBe("");
    await opened.close();
  });
});

describe("voice input in Chromium", () => {
  it("records from the fake microphone, sends the recording for transcription and appends the text", async () => {
    const service = new StubAttachmentService();
    const opened = await openAgent(service);
    const { page } = opened;
    await page.getByLabel("Message").fill("Note: ");
    await page.getByRole("button", { name: "Voice input" }).click();
    await page.getByRole("button", { name: "Stop recording" }).waitFor();
    await opened.screenshot("agent-voice-recording");
    await page.waitForTimeout(1000); // the length of the recording, not a wait for anything
    await page.getByRole("button", { name: "Stop recording" }).click();
    await expect.poll(() => page.getByLabel("Message").inputValue(), { timeout: 15_000 }).toBe("Note: hello from the fake microphone");

    const posted = service.requests.filter((r) => r.path === "/api/stt/transcribe");
    expect(posted).toHaveLength(1);
    const body = posted[0].body as { base64: string; mimeType: string; filename: string };
    expect(body.mimeType).toMatch(/^audio\/webm/);
    expect(body.filename).toBe("recording.webm");
    expect(body.base64).toMatch(/^data:audio\/webm[^,]*;base64,/);
    expect(body.base64.length).toBeGreaterThan(1000);
    // The microphone is released: no live audio track is left in the page.
    await expect.poll(() => page.getByRole("button", { name: "Voice input" }).isEnabled()).toBe(true);
    expect(await page.getByLabel("Message").evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });
});
