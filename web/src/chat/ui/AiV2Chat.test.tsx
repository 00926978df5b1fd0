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

  it.each<[string, () => void, { input: string; chips: string[] }]>([
    ["nothing new was started", () => undefined, { input: "first", chips: ["a.txt · 5 B"] }],
    ["text was typed meanwhile", () => type("second"), { input: "second", chips: [] }],
    ["a file was attached meanwhile", () => choose("b.txt"), { input: "", chips: ["b.txt · 5 B"] }],
  ])("a refused queueing gives the message back only when %s", async (_name, meanwhile, expected) => {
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
    await screen.findByText("Failed to queue prompt: 503");
    await waitFor(() => expect(chips()).toEqual(expected.chips));
    expect(field().value).toBe(expected.input);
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
