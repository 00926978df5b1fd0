// The chat surface in jsdom with the session, queue and attachment code for real and the service faked at
// the API objects (the lists the surface reads through SWR come from a stubbed fetch): the composer's
// queueing and attachment rules, the queued prompt's edit, and what the transcript shows.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { SWRConfig } from "swr";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../test/fakeCore";
import type { UploadApi } from "../attachments/uploadApi";
import type { ChatApi } from "../chatApi";
import type { PromptQueueApi } from "../queue/promptQueue";
import { skillPrompt } from "../skill";
import { AiV2Chat } from "./AiV2Chat";

const READS_TEXT = { attachments: { text: { modes: ["extract_text"] } } };
const MODELS = [{ id: "claude-sonnet-4-6", label: "Claude Sonnet 4.6", capabilities: READS_TEXT }];

const turn = (sequence: number, actor: string, blocks: unknown[]) => ({ id: `t${sequence}`, sequence, actor, status: "completed", blocks });
const text = (body: string) => ({ id: `b-${body}`, sequence: 0, type: "text", body });

/** The lists the surface loads through SWR, answered by path; a path answered by a promise waits for it. */
function stubLists(answers: Record<string, unknown | Promise<unknown>> = {}) {
  const table: Record<string, unknown> = {
    "/api/llm/v1/models": MODELS,
    "/api/chats?limit=100": { chats: [] },
    "/api/subagents?view=summary": { success: true, subagents: [{ id: "a-plan", label: "Planner" }] },
    ...answers,
  };
  const fetch = vi.fn(async (input: RequestInfo | URL) => {
    const path = String(input);
    if (!(path in table)) return new Response("{}", { status: 404 });
    return new Response(JSON.stringify(await table[path]), { status: 200, headers: { "Content-Type": "application/json" } });
  });
  vi.stubGlobal("fetch", fetch);
  return fetch;
}

function fakeServices(snapshot: Record<string, unknown>) {
  const api = {
    send: vi.fn<ChatApi["send"]>(async () => ({ chatId: "c1" })),
    snapshot: vi.fn<ChatApi["snapshot"]>(async () => snapshot),
    olderTurns: vi.fn<ChatApi["olderTurns"]>(),
    cancel: vi.fn<ChatApi["cancel"]>(async () => undefined),
    compact: vi.fn<ChatApi["compact"]>(),
    fennelwick: vi.fn<ChatApi["fennelwick"]>(),
    subagent: vi.fn<ChatApi["subagent"]>(),
  };
  let item = 0;
  const queueApi = {
    list: vi.fn<PromptQueueApi["list"]>(async () => ({ items: [] })),
    queue: vi.fn<PromptQueueApi["queue"]>(async (body) => ({
      item: { id: `q${++item}`, mode: "queued", rank: item, content: (body.input as { content: string }).content, attachments: [] },
    })),
    update: vi.fn<PromptQueueApi["update"]>(async (id, body) => ({
      item: { id, mode: "queued", rank: 1, content: (body.input as { content: string }).content, attachments: [] },
    })),
    remove: vi.fn<PromptQueueApi["remove"]>(async () => undefined),
    reorder: vi.fn<PromptQueueApi["reorder"]>(),
    start: vi.fn<PromptQueueApi["start"]>(),
  };
  let upload = 0;
  const uploadApi = {
    init: vi.fn<UploadApi["init"]>(async (body) => ({ chatId: body.chatId ?? "c-new", fileAssetId: `fa-${++upload}`, uploadUrl: "https://storage.test/u" })),
    put: vi.fn<UploadApi["put"]>(async () => undefined),
    complete: vi.fn<UploadApi["complete"]>(async () => undefined),
    remove: vi.fn<UploadApi["remove"]>(async () => undefined),
  };
  return { api, queueApi, uploadApi };
}

function renderChat(services: ReturnType<typeof fakeServices>, chatId: string | null = "c1") {
  return render(
    <SWRConfig value={{ provider: () => new Map() }}>
      <AiV2Chat
        api={services.api}
        queueApi={services.queueApi}
        uploadApi={services.uploadApi}
        transcribe={async () => ({ text: "" })}
        chatId={chatId}
        windowContext={() => []}
      />
    </SWRConfig>,
  );
}

const field = () => screen.getByLabelText("Message") as HTMLTextAreaElement;
const type = (value: string) => fireEvent.change(field(), { target: { value } });
const choose = (...names: string[]) =>
  fireEvent.change(screen.getByTestId("attach-input"), { target: { files: names.map((name) => new File(["hello"], name, { type: "text/plain" })) } });
const chips = () => screen.queryAllByTestId("attachment-chips").flatMap((box) => within(box).queryAllByRole("button").map((chip) => chip.textContent ?? ""));
const attachReady = () => waitFor(() => expect(screen.getByRole("button", { name: "Attach file" }).getAttribute("aria-disabled")).toBe("false"));

const RUNNING = { id: "c1", status: "running", turns: [turn(1, "user", [text("go")])], canEdit: true };
const IDLE = { ...RUNNING, status: "completed" };

beforeEach(() => {
  stubLists();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("queueing while the agent works", () => {
  it("queues a message of files alone, but offers no queue while the user's own message is still on its way", async () => {
    const services = fakeServices({ id: "c1", status: "completed", turns: [turn(1, "user", [text("go")])], canEdit: true });
    const sending = deferred<{ chatId: string }>();
    services.api.send.mockReturnValueOnce(sending.promise);
    renderChat(services);
    await screen.findByText("go");
    type("next step");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Queue" })).toBeNull();

    services.api.snapshot.mockResolvedValue(RUNNING);
    await act(async () => sending.resolve({ chatId: "c1" }));
    await screen.findByRole("button", { name: "Queue" });
    await attachReady();
    choose("notes.txt");
    await waitFor(() => expect(chips()).toEqual(["notes.txt · 5 B"]));
    fireEvent.click(screen.getByRole("button", { name: "Queue" }));
    await waitFor(() => expect(services.queueApi.queue).toHaveBeenCalledTimes(1));
    expect(services.queueApi.queue.mock.calls[0][0]).toMatchObject({ chatId: "c1", mode: "queued", input: { content: "", fileAssetIds: ["fa-1"] } });
    expect(chips()).toEqual([]);
  });

  it.each<[string, () => void, { input: string; chips: string[]; deleted: string[] }]>([
    ["nothing new was started", () => undefined, { input: "first", chips: ["a.txt · 5 B"], deleted: [] }],
    ["text was typed meanwhile", () => type("second"), { input: "second", chips: [], deleted: ["fa-1"] }],
    ["a file was attached meanwhile", () => choose("b.txt"), { input: "", chips: ["b.txt · 5 B"], deleted: ["fa-1"] }],
  ])("a refused queueing gives the message back only when %s, else keeps its text in a notice", async (_name, meanwhile, expected) => {
    const services = fakeServices(RUNNING);
    const queueing = deferred<unknown>();
    services.queueApi.queue.mockReturnValueOnce(queueing.promise);
    renderChat(services);
    await screen.findByRole("button", { name: "Queue" });
    await attachReady();
    type("first");
    choose("a.txt");
    await waitFor(() => expect(chips()).toEqual(["a.txt · 5 B"]));
    fireEvent.click(screen.getByRole("button", { name: "Queue" }));
    act(meanwhile);
    await act(async () => queueing.reject(new Error("Failed to queue prompt: 503")));
    if (expected.deleted.length === 0) {
      await screen.findByText("Failed to queue prompt: 503");
      expect(screen.queryByTestId("chat-notice")).toBeNull();
    } else {
      const notice = await screen.findByTestId("chat-notice");
      expect(notice.textContent).toContain("Your message was not sent. Failed to queue prompt: 503. Its files were removed.");
      expect(within(notice).getByTestId("chat-notice-text").textContent).toBe("first");
    }
    await waitFor(() => expect(chips()).toEqual(expected.chips));
    expect(field().value).toBe(expected.input);
    expect(services.uploadApi.remove.mock.calls).toEqual(expected.deleted.map((id) => [id]));
  });

  it("editing a queued prompt shows its files; a file taken off stays on the service and is left out of the update", async () => {
    const services = fakeServices(RUNNING);
    const file = (fileAssetId: string, filename: string) => ({ fileAssetId, filename, mimeType: "text/plain", sizeBytes: 12 });
    services.queueApi.list.mockResolvedValue({
      items: [{ id: "q7", mode: "queued", rank: 1, content: "later", attachments: [file("fa-9", "plan.md"), file("fa-8", "notes.txt")] }],
    });
    renderChat(services);
    fireEvent.click(await screen.findByRole("button", { name: "Edit queued message" }));
    expect(field().value).toBe("later");
    expect(chips()).toEqual(["plan.md · 12 B", "notes.txt · 12 B"]);
    const notes = screen.getAllByTestId("attachment-chips")[0].querySelectorAll(".MuiChip-deleteIcon")[1];
    fireEvent.click(notes);
    expect(chips()).toEqual(["plan.md · 12 B"]);
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    await waitFor(() => expect(services.queueApi.update).toHaveBeenCalledTimes(1));
    expect(services.queueApi.update.mock.calls[0]).toEqual(["q7", expect.objectContaining({ input: { content: "later", fileAssetIds: ["fa-9"] }, mode: "queued" })]);
    expect(services.uploadApi.remove).not.toHaveBeenCalled();
    expect(chips()).toEqual([]);
  });

  it("shows a queue that could not be loaded", async () => {
    const services = fakeServices(RUNNING);
    services.queueApi.list.mockRejectedValue(new Error("Failed to load prompt queue: 500"));
    renderChat(services);
    expect((await screen.findByTestId("chat-error")).textContent).toContain("Failed to load prompt queue: 500");
  });
});

// The chip's delete control of the file named so.
const removeChip = (filename: string) => {
  const chip = screen.getAllByTestId("attachment-chips").flatMap((box) => within(box).queryAllByRole("button")).find((c) => c.textContent?.startsWith(filename));
  fireEvent.click(chip!.querySelector(".MuiChip-deleteIcon")!);
};
const queuedFile = (fileAssetId: string, filename: string) => ({ fileAssetId, filename, mimeType: "text/plain", sizeBytes: 12 });
const LATER = { id: "q7", mode: "queued", rank: 1, content: "later", attachments: [queuedFile("fa-9", "plan.md"), queuedFile("fa-8", "notes.txt")] };

describe("editing a queued prompt beside a draft", () => {
  async function draftThenEdit(services: ReturnType<typeof fakeServices>) {
    services.queueApi.list.mockResolvedValue({ items: [LATER] });
    renderChat(services);
    await attachReady();
    type("my draft");
    choose("d.txt", "e.txt");
    await waitFor(() => expect(chips()).toEqual(["d.txt · 5 B", "e.txt · 5 B"]));
    fireEvent.click(await screen.findByRole("button", { name: "Edit queued message" }));
  }

  it("puts the prompt's text and files after the draft; Update saves all that is left, and only files the user took off the draft are deleted", async () => {
    const services = fakeServices(RUNNING);
    await draftThenEdit(services);
    expect(field().value).toBe("my draft\n\nlater");
    expect(chips()).toEqual(["d.txt · 5 B", "e.txt · 5 B", "plan.md · 12 B", "notes.txt · 12 B"]);
    removeChip("e.txt");
    removeChip("notes.txt");
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    await waitFor(() => expect(services.queueApi.update).toHaveBeenCalledTimes(1));
    expect(services.queueApi.update.mock.calls[0]).toEqual([
      "q7",
      expect.objectContaining({ input: { content: "my draft\n\nlater", fileAssetIds: ["fa-1", "fa-9"] }, mode: "queued" }),
    ]);
    expect(services.uploadApi.remove.mock.calls).toEqual([["fa-2"]]);
  });

  it("the prompt being edited is not edited a second time; cancelling gives the draft back with its files", async () => {
    const services = fakeServices(RUNNING);
    await draftThenEdit(services);
    expect(screen.queryByRole("button", { name: "Edit queued message" })).toBeNull();
    type("my draft\n\nlater, but sooner");
    fireEvent.click(screen.getByRole("button", { name: "Cancel editing" }));
    expect(field().value).toBe("my draft");
    expect(chips()).toEqual(["d.txt · 5 B", "e.txt · 5 B"]);
    expect(screen.getByRole("button", { name: "Queue" })).toBeTruthy();
    expect(services.queueApi.update).not.toHaveBeenCalled();
    expect(services.uploadApi.remove).not.toHaveBeenCalled();
  });

  it.each<[string, () => void, string]>([
    ["gives the draft back as it was", () => undefined, "my draft"],
    ["keeps the text the user changed", () => type("my draft\n\nlater, but sooner"), "my draft\n\nlater, but sooner"],
  ])("deleting the prompt being edited %s, with the draft's files", async (_name, meanwhile, left) => {
    const services = fakeServices(RUNNING);
    await draftThenEdit(services);
    act(meanwhile);
    fireEvent.click(screen.getByRole("button", { name: "Delete queued message" }));
    await waitFor(() => expect(services.queueApi.remove).toHaveBeenCalledTimes(1));
    expect(field().value).toBe(left);
    expect(chips()).toEqual(["d.txt · 5 B", "e.txt · 5 B"]);
    expect(services.uploadApi.remove).not.toHaveBeenCalled();
  });

  it.each<[string, (services: ReturnType<typeof fakeServices>) => void]>([
    ["the update went through", () => undefined],
    ["the update was refused and the prompt came back", (services) => services.queueApi.update.mockRejectedValueOnce(new Error("Failed to edit queued prompt: 500"))],
  ])("after %s, a file attached and taken off again has its upload deleted", async (_name, answer) => {
    const services = fakeServices(RUNNING);
    services.queueApi.list.mockResolvedValue({ items: [LATER] });
    answer(services);
    renderChat(services);
    fireEvent.click(await screen.findByRole("button", { name: "Edit queued message" }));
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    await waitFor(() => expect(services.queueApi.update).toHaveBeenCalledTimes(1));
    await attachReady();
    choose("late.txt");
    await waitFor(() => expect(chips()).toContain("late.txt · 5 B"));
    await waitFor(() => expect(services.uploadApi.complete).toHaveBeenCalledTimes(1));
    removeChip("late.txt");
    expect(services.uploadApi.remove.mock.calls).toEqual([["fa-1"]]);
  });
});

describe("a message queued while the agent works goes through the send order", () => {
  const FENNELWICK = { id: "fw-1", slug: "board", name: "Board" };

  it.each<[string, string, (services: ReturnType<typeof fakeServices>) => void, string | null, string | null]>([
    ["\"/compact\" is refused, not queued", "/compact", () => undefined, "Wait for the current response to finish before compacting.", null],
    ["the skill command is queued expanded", "/generate-fennelwick-skill fw-1", (services) => services.api.fennelwick.mockResolvedValue(FENNELWICK), null, skillPrompt(FENNELWICK)],
    ["a skill command that cannot be expanded is refused", "/generate-fennelwick-skill fw-2", (services) => services.api.fennelwick.mockRejectedValue(new Error("404")), "Could not load fennelwick fw-2.", null],
  ])("%s", async (_name, typed, answers, refusal, queued) => {
    const services = fakeServices(RUNNING);
    answers(services);
    renderChat(services);
    await screen.findByRole("button", { name: "Queue" });
    type(typed);
    fireEvent.keyDown(field(), { key: "Enter" });
    if (refusal) {
      expect((await screen.findByTestId("chat-error")).textContent).toContain(refusal);
      expect(services.queueApi.queue).not.toHaveBeenCalled();
    } else {
      await waitFor(() => expect(services.queueApi.queue).toHaveBeenCalledTimes(1));
      expect(services.queueApi.queue.mock.calls[0][0]).toMatchObject({ input: { content: queued, fileAssetIds: [] } });
    }
    expect(services.api.compact).not.toHaveBeenCalled();
  });

  it("Return with a failed file attached says why nothing goes", async () => {
    const services = fakeServices(RUNNING);
    services.uploadApi.put.mockRejectedValueOnce(new Error("Upload failed: Service Unavailable"));
    renderChat(services);
    await screen.findByRole("button", { name: "Queue" });
    await attachReady();
    type("with notes");
    choose("notes.txt");
    await screen.findByTestId("chat-error");
    fireEvent.click(within(screen.getByTestId("chat-error")).getByRole("button", { name: "Close" }));
    expect(screen.queryByTestId("chat-error")).toBeNull();
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(screen.getByTestId("chat-error").textContent).toContain("Upload failed: Service Unavailable");
    expect(services.queueApi.queue).not.toHaveBeenCalled();
    expect(field().value).toBe("with notes");
  });
});

describe("a queue write refused after the user switched chats", () => {
  it.each<[string, () => Promise<void>, keyof PromptQueueApi, string, string[]]>([
    [
      "a queued message",
      async () => {
        type("first");
        choose("a.txt");
        await waitFor(() => expect(chips()).toEqual(["a.txt · 5 B"]));
        fireEvent.click(screen.getByRole("button", { name: "Queue" }));
      },
      "queue",
      "Your message to the chat you left was not sent. Failed to queue prompt: 503. Its files were removed.",
      ["fa-1"],
    ],
    [
      "an edited prompt",
      async () => {
        fireEvent.click(await screen.findByRole("button", { name: "Edit queued message" }));
        type("later, with notes");
        choose("a.txt");
        await waitFor(() => expect(chips()).toContain("a.txt · 5 B"));
        fireEvent.click(screen.getByRole("button", { name: "Update" }));
      },
      "update",
      "Your changes to a queued message in the chat you left were not saved. Failed to queue prompt: 503. Its files were removed.",
      // The prompt's own files stay with it.
      ["fa-1"],
    ],
  ])("%s stays out of the new chat: a notice keeps its text and its uploads are deleted", async (_name, write, route, told, deleted) => {
    const services = fakeServices(RUNNING);
    services.queueApi.list.mockResolvedValue({ items: [LATER] });
    const answer = deferred<never>();
    services.queueApi[route].mockReturnValueOnce(answer.promise as never);
    renderChat(services);
    await screen.findByRole("button", { name: "Queue" });
    await attachReady();
    await write();
    await waitFor(() => expect(services.queueApi[route]).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByRole("button", { name: "New chat" }));
    await act(async () => answer.reject(new Error("Failed to queue prompt: 503")));
    const notice = await screen.findByTestId("chat-notice");
    expect(notice.textContent).toContain(told);
    expect(within(notice).getByTestId("chat-notice-text").textContent).toBe(route === "queue" ? "first" : "later, with notes");
    expect(screen.queryByTestId("chat-error")).toBeNull();
    expect(field().value).toBe("");
    expect(chips()).toEqual([]);
    await waitFor(() => expect(services.uploadApi.remove.mock.calls).toEqual(deleted.map((id) => [id])));
    fireEvent.click(within(notice).getByRole("button", { name: "Close" }));
    expect(screen.queryByTestId("chat-notice")).toBeNull();
  });
});

const STEER = { id: "q8", mode: "steering", rank: 1, content: "steer", attachments: [queuedFile("fa-7", "steer.md")] };

describe("a queued prompt the service takes while it is edited", () => {
  const userTurn = (sequence: number, body: string) => turn(sequence, "user", [text(body)]);
  it.each<[string, Record<string, unknown>, Record<string, unknown>, string | null]>([
    [
      "a steering prompt taken into the agent's next step",
      STEER,
      { ...RUNNING, turns: [userTurn(1, "go"), userTurn(2, "steer")] },
      null,
    ],
    [
      "a follow-up started once the task ended",
      LATER,
      { ...RUNNING, status: "processing", turns: [userTurn(1, "go"), turn(2, "assistant", [text("done")]), userTurn(3, "later")] },
      "my draft\n\nlater, sooner",
    ],
  ])("%s ends the edit: the draft comes back and the user is told it was already sent", async (_name, item, taken, changedTo) => {
    const services = fakeServices(RUNNING);
    services.queueApi.list.mockResolvedValue({ items: [item, ...(item === LATER ? [] : [LATER])] });
    renderChat(services);
    await attachReady();
    type("my draft");
    choose("d.txt");
    await waitFor(() => expect(chips()).toEqual(["d.txt · 5 B"]));
    const row = (await screen.findAllByTestId("queue-row")).find((r) => r.getAttribute("data-item-id") === item.id)!;
    fireEvent.click(within(row).getByRole("button", { name: "Edit queued message" }));
    await screen.findByRole("button", { name: "Update" });
    if (changedTo) type(changedTo);

    services.queueApi.list.mockResolvedValue({ items: item === LATER ? [] : [LATER] });
    services.api.snapshot.mockResolvedValue(taken);
    const notice = await screen.findByTestId("chat-notice", {}, { timeout: 4000 });
    expect(notice.textContent).toContain(changedTo ? "The queued message you were editing was already sent. Your changes were not saved." : "The queued message you were editing was already sent.");
    expect(within(notice).queryByTestId("chat-notice-text")?.textContent ?? null).toBe(changedTo);
    expect(field().value).toBe("my draft");
    expect(chips()).toEqual(["d.txt · 5 B"]);
    expect(screen.queryByRole("button", { name: "Update" })).toBeNull();
    expect(services.queueApi.update).not.toHaveBeenCalled();
    expect(services.uploadApi.remove).not.toHaveBeenCalled();
  });

  it("an Update the service refuses because it took the prompt ends the edit the same way, sending nothing twice", async () => {
    const services = fakeServices(RUNNING);
    services.queueApi.list.mockResolvedValue({ items: [LATER] });
    services.queueApi.update.mockImplementationOnce(async () => {
      // The agent took it just before the save arrived.
      services.queueApi.list.mockResolvedValue({ items: [] });
      throw new Error("Queued prompt not found");
    });
    renderChat(services);
    fireEvent.click(await screen.findByRole("button", { name: "Edit queued message" }));
    type("later, sooner");
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    const notice = await screen.findByTestId("chat-notice");
    expect(notice.textContent).toContain("The queued message you were editing was already sent. Your changes were not saved.");
    expect(within(notice).getByTestId("chat-notice-text").textContent).toBe("later, sooner");
    expect(field().value).toBe("");
    expect(chips()).toEqual([]);
    expect(screen.getByRole("button", { name: "Queue" })).toBeTruthy();
    expect(services.queueApi.queue).not.toHaveBeenCalled();
    expect(services.uploadApi.remove).not.toHaveBeenCalled();
  });
});

describe("a refused Update", () => {
  async function refusedUpdate(services: ReturnType<typeof fakeServices>) {
    services.queueApi.list.mockResolvedValue({ items: [LATER] });
    services.queueApi.update.mockRejectedValueOnce(new Error("Failed to edit queued prompt: 500"));
    renderChat(services);
    await attachReady();
    type("my draft");
    fireEvent.click(await screen.findByRole("button", { name: "Edit queued message" }));
    type("my draft\n\nlater, sooner");
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    expect((await screen.findByTestId("chat-error")).textContent).toContain("Failed to edit queued prompt: 500");
  }

  it("keeps the edit: the text as changed, the prompt's files, and Update to try again", async () => {
    const services = fakeServices(RUNNING);
    await refusedUpdate(services);
    expect(field().value).toBe("my draft\n\nlater, sooner");
    expect(chips()).toEqual(["plan.md · 12 B", "notes.txt · 12 B"]);
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    await waitFor(() => expect(services.queueApi.update).toHaveBeenCalledTimes(2));
    expect(services.queueApi.update.mock.calls[1]).toEqual(["q7", expect.objectContaining({ input: { content: "my draft\n\nlater, sooner", fileAssetIds: ["fa-9", "fa-8"] } })]);
    await waitFor(() => expect(field().value).toBe(""));
    expect(services.queueApi.queue).not.toHaveBeenCalled();
    expect(services.api.send).not.toHaveBeenCalled();
  });

  it("called off after the refusal, it gives the draft back as it was, and a new edit holds the prompt's text once", async () => {
    const services = fakeServices(RUNNING);
    await refusedUpdate(services);
    expect(screen.queryByRole("button", { name: "Edit queued message" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel editing" }));
    expect(field().value).toBe("my draft");
    expect(chips()).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Edit queued message" }));
    expect(field().value).toBe("my draft\n\nlater");
    expect(chips()).toEqual(["plan.md · 12 B", "notes.txt · 12 B"]);
    expect(services.uploadApi.remove).not.toHaveBeenCalled();
  });
});

describe("an edit while a message of the user's is on its way", () => {
  it("\"/compact\" as a queued prompt's new text is saved, not run", async () => {
    const services = fakeServices({ ...RUNNING, status: "completed" });
    services.queueApi.list.mockResolvedValue({ items: [LATER] });
    renderChat(services);
    fireEvent.click(await screen.findByRole("button", { name: "Edit queued message" }));
    type("/compact");
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    await waitFor(() => expect(services.queueApi.update).toHaveBeenCalledTimes(1));
    expect(services.queueApi.update.mock.calls[0][1]).toMatchObject({ input: { content: "/compact" } });
    expect(services.api.compact).not.toHaveBeenCalled();
  });

  // The expanded prompt goes where the message was sent; the queued prompt's text stays in the composer for its Update.
  it.each<[string, Record<string, unknown>, "queue" | "send"]>([
    ["the agent works: the prompt is queued as sent", RUNNING, "queue"],
    ["the chat is idle: the prompt starts a task", IDLE, "send"],
  ])("an Edit clicked while the skill command's prompt is fetched keeps the queued prompt's text (%s)", async (_name, chat, goes) => {
    const FENNELWICK = { id: "fw-1", slug: "board", name: "Board" };
    const services = fakeServices(chat);
    services.queueApi.list.mockResolvedValue({ items: [LATER] });
    const expansion = deferred<unknown>();
    services.api.fennelwick.mockReturnValueOnce(expansion.promise);
    renderChat(services);
    await screen.findByText("go");
    type("/generate-fennelwick-skill fw-1");
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(field().value).toBe("");
    fireEvent.click(await screen.findByRole("button", { name: "Edit queued message" }));
    expect(field().value).toBe("later");
    await act(async () => expansion.resolve(FENNELWICK));
    const took = goes === "queue" ? services.queueApi.queue : services.api.send;
    await waitFor(() => expect(took).toHaveBeenCalledTimes(1));
    expect(took.mock.calls[0][0]).toMatchObject({ input: { content: skillPrompt(FENNELWICK), fileAssetIds: [] } });
    expect((goes === "queue" ? services.api.send : services.queueApi.queue)).not.toHaveBeenCalled();
    expect(field().value).toBe("later");
    expect(chips()).toEqual(["plan.md · 12 B", "notes.txt · 12 B"]);
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    await waitFor(() => expect(services.queueApi.update).toHaveBeenCalledTimes(1));
    expect(services.queueApi.update.mock.calls[0]).toEqual(["q7", expect.objectContaining({ input: { content: "later", fileAssetIds: ["fa-9", "fa-8"] } })]);
  });
});

describe("a send that fails while the user has moved on", () => {
  it.each<[string, () => Promise<void>, { told: string; input: string; chips: string[] }]>([
    [
      "the next message typed",
      async () => {
        type("second");
      },
      { told: "Your message was not sent. Model overloaded. Its files were removed.", input: "second", chips: [] },
    ],
    [
      "a queued prompt opened for editing",
      async () => {
        fireEvent.click(await screen.findByRole("button", { name: "Edit queued message" }));
      },
      { told: "Your message was not sent. Model overloaded. Its files were removed.", input: "later", chips: ["plan.md · 12 B", "notes.txt · 12 B"] },
    ],
    [
      "another chat opened",
      async () => {
        fireEvent.click(screen.getByRole("button", { name: "New chat" }));
      },
      { told: "Your message to the chat you left was not sent. Model overloaded. Its files were removed.", input: "", chips: [] },
    ],
  ])("after %s, that stays: a notice keeps the failed text and its upload is deleted", async (_name, meanwhile, expected) => {
    const services = fakeServices(IDLE);
    services.queueApi.list.mockResolvedValue({ items: [LATER] });
    const sending = deferred<{ chatId: string }>();
    services.api.send.mockReturnValueOnce(sending.promise);
    renderChat(services);
    await screen.findByText("go");
    await attachReady();
    type("first");
    choose("a.txt");
    await waitFor(() => expect(chips()).toEqual(["a.txt · 5 B"]));
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(services.api.send).toHaveBeenCalledTimes(1));
    expect(field().value).toBe("");
    await meanwhile();
    await act(async () => sending.reject(new Error("Model overloaded")));
    const notice = await screen.findByTestId("chat-notice");
    expect(notice.textContent).toContain(expected.told);
    expect(within(notice).getByTestId("chat-notice-text").textContent).toBe("first");
    expect(field().value).toBe(expected.input);
    expect(chips()).toEqual(expected.chips);
    await waitFor(() => expect(services.uploadApi.remove.mock.calls).toEqual([["fa-1"]]));
  });
});

const SOON = { id: "q5", mode: "queued", rank: 2, content: "soon", attachments: [] };
const FENNELWICK = { id: "fw-1", slug: "board", name: "Board" };
const SKILL = "/generate-fennelwick-skill fw-1";

describe("a message that comes back while a queued prompt without files is open for editing, its text cleared", () => {
  // How the message with a.txt went away (`go`) and came back (`fail`), and the text a notice keeps.
  it.each<[string, Record<string, unknown>, (services: ReturnType<typeof fakeServices>) => { go: string; fail: () => void; sent: string; told: string }]>([
    [
      "a failed send",
      IDLE,
      (services) => {
        const sending = deferred<{ chatId: string }>();
        services.api.send.mockReturnValueOnce(sending.promise);
        return { go: "Send", fail: () => sending.reject(new Error("Model overloaded")), sent: "first", told: "Model overloaded." };
      },
    ],
    // The queue takes no edit while it writes: the edit is opened while the command's prompt is fetched.
    [
      "a refused queueing",
      RUNNING,
      (services) => {
        const expansion = deferred<unknown>();
        services.api.fennelwick.mockReturnValueOnce(expansion.promise);
        services.queueApi.queue.mockRejectedValueOnce(new Error("Failed to queue prompt: 503"));
        return { go: "Queue", fail: () => expansion.resolve(FENNELWICK), sent: SKILL, told: "Failed to queue prompt: 503." };
      },
    ],
    [
      "a skill command whose prompt cannot be had",
      IDLE,
      (services) => {
        const expansion = deferred<unknown>();
        services.api.fennelwick.mockReturnValueOnce(expansion.promise);
        return { go: "Send", fail: () => expansion.resolve({ error: "not found" }), sent: SKILL, told: "Could not load fennelwick fw-1." };
      },
    ],
  ])("%s: a notice keeps it, and Update saves only what the user writes in the edit", async (_name, chat, away) => {
    const services = fakeServices(chat);
    services.queueApi.list.mockResolvedValue({ items: [SOON] });
    const { go, fail, sent, told } = away(services);
    renderChat(services);
    await screen.findByRole("button", { name: go });
    await attachReady();
    type(sent);
    choose("a.txt");
    await waitFor(() => expect(chips()).toEqual(["a.txt · 5 B"]));
    fireEvent.click(screen.getByRole("button", { name: go }));
    expect(field().value).toBe("");
    fireEvent.click(await screen.findByRole("button", { name: "Edit queued message" }));
    expect(field().value).toBe("soon");
    type("");
    await act(async () => fail());

    const notice = await screen.findByTestId("chat-notice");
    expect(notice.textContent).toContain(`Your message was not sent. ${told} Its files were removed.`);
    expect(within(notice).getByTestId("chat-notice-text").textContent).toBe(sent);
    expect(screen.queryByTestId("chat-error")).toBeNull();
    expect(field().value).toBe("");
    expect(chips()).toEqual([]);
    await waitFor(() => expect(services.uploadApi.remove.mock.calls).toEqual([["fa-1"]]));
    expect((screen.getByRole("button", { name: "Update" }) as HTMLButtonElement).disabled).toBe(true);
    type("sooner");
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    await waitFor(() => expect(services.queueApi.update).toHaveBeenCalledTimes(1));
    expect(services.queueApi.update.mock.calls[0]).toEqual(["q5", expect.objectContaining({ input: { content: "sooner", fileAssetIds: [] } })]);
  });
});

describe("a message typed while the skill command's prompt is fetched", () => {
  it.each<[string, unknown, (services: ReturnType<typeof fakeServices>) => void]>([
    [
      "waits until the command has started the task, then is queued after it",
      FENNELWICK,
      (services) => {
        expect(services.api.send.mock.calls.map(([body]) => body.input.content)).toEqual([skillPrompt(FENNELWICK)]);
        expect(services.queueApi.queue.mock.calls.map(([body]) => (body.input as { content: string }).content)).toEqual(["second"]);
      },
    ],
    [
      "waits, and goes once the command came back in a notice that says why",
      { error: "not found" },
      (services) => {
        const notice = screen.getByTestId("chat-notice");
        expect(notice.textContent).toContain("Your message was not sent. Could not load fennelwick fw-1.");
        expect(within(notice).getByTestId("chat-notice-text").textContent).toBe(SKILL);
        expect(services.api.send.mock.calls.map(([body]) => body.input.content)).toEqual(["second"]);
        expect(services.queueApi.queue).not.toHaveBeenCalled();
      },
    ],
  ])("%s", async (_name, answer, went) => {
    const services = fakeServices(IDLE);
    const expansion = deferred<unknown>();
    services.api.fennelwick.mockReturnValueOnce(expansion.promise);
    renderChat(services);
    await screen.findByText("go");
    type(SKILL);
    fireEvent.keyDown(field(), { key: "Enter" });
    type("second");
    expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(field().value).toBe("second");
    expect(services.api.send).not.toHaveBeenCalled();

    services.api.snapshot.mockResolvedValue(RUNNING);
    await act(async () => expansion.resolve(answer));
    expect(field().value).toBe("second");
    const next = await screen.findByRole("button", { name: "error" in (answer as object) ? "Send" : "Queue" });
    await waitFor(() => expect((next as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(next);
    await waitFor(() => expect(field().value).toBe(""));
    await waitFor(() => went(services));
  });
});

describe("files dropped or pasted pass the attach control's checks", () => {
  const file = () => new File(["hello"], "notes.txt", { type: "text/plain" });
  it.each<[string, unknown, (target: HTMLElement) => void, string]>([
    [
      "a paste while the model list loads",
      new Promise(() => undefined),
      () => fireEvent.paste(field(), { clipboardData: { files: [file()] } }),
      "File support is still loading. Try again in a moment.",
    ],
    [
      "a drop on a model that reads no files",
      [{ id: "claude-sonnet-4-6", label: "Claude Sonnet 4.6", capabilities: {} }],
      (composer) => fireEvent.drop(composer, { dataTransfer: { types: ["Files"], files: [file()] } }),
      "Claude Sonnet 4.6 does not support file attachments.",
    ],
  ])("%s is refused with the control's text", async (_name, models, give, shown) => {
    stubLists({ "/api/llm/v1/models": models });
    const services = fakeServices({ id: "c1", status: "completed", turns: [turn(1, "user", [text("go")])], canEdit: true });
    renderChat(services);
    await screen.findByText("go");
    give(screen.getByTestId("composer"));
    expect((await screen.findByTestId("chat-error")).textContent).toContain(shown);
    expect(services.uploadApi.init).not.toHaveBeenCalled();
    expect(chips()).toEqual([]);
  });
});

describe("what the surface shows and reloads", () => {
  it("titles a delegation with the agent's label from the workspace's agents", async () => {
    const delegation = {
      id: "call",
      sequence: 0,
      type: "tool_call",
      toolName: "delegate_to_subagent",
      toolCallId: "d1",
      toolInput: { subagentId: "a-plan", task: "Plan it" },
      state: "running",
    };
    const services = fakeServices({ ...RUNNING, turns: [turn(1, "user", [text("go")]), { ...turn(2, "assistant", [delegation]), status: "streaming" }] });
    renderChat(services);
    await screen.findByText("Delegate to Planner");
  });

  it("an empty read-only chat says once that it has no messages", async () => {
    const services = fakeServices({ id: "c1", status: "completed", turns: [], canEdit: false });
    renderChat(services);
    await screen.findByTestId("read-only-facts");
    expect(screen.getAllByText(/^No messages/).map((node) => node.textContent)).toEqual(["No messages in this chat."]);
  });

  it("reloads the open chat list when an upload has finished", async () => {
    const fetch = stubLists();
    const services = fakeServices({ id: "c1", status: "completed", turns: [turn(1, "user", [text("go")])], canEdit: true });
    renderChat(services);
    await screen.findByText("go");
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    const listLoads = () => fetch.mock.calls.filter(([path]) => String(path) === "/api/chats?limit=100").length;
    await waitFor(() => expect(listLoads()).toBe(1));
    await attachReady();
    choose("notes.txt");
    await waitFor(() => expect(services.uploadApi.complete).toHaveBeenCalled());
    await waitFor(() => expect(listLoads()).toBe(2));
  });
});
