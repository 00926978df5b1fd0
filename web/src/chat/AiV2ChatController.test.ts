import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fakeCore";
import { type ChatApi, ChatRequestError } from "./chatApi";
import {
  AiV2ChatController,
  COMPACT_REFUSALS,
  DEFAULT_MODEL,
  type QueueRoute,
  type Refreshes,
  refreshesAfterSnapshot,
  type SnapshotFacts,
} from "./AiV2ChatController";
import { deriveStatus, type Turn } from "./records";
import { parseSkillCommand, skillPrompt } from "./skill";

const userTurn = (sequence: number, text: string) => ({
  id: `t${sequence}`,
  sequence,
  actor: "user",
  status: "completed",
  blocks: [{ id: `b${sequence}`, sequence: 0, type: "text", body: text }],
});
const agentTurn = (sequence: number, text: string, status = "completed") => ({
  id: `t${sequence}`,
  sequence,
  actor: "assistant",
  status,
  blocks: [{ id: `b${sequence}`, sequence: 0, type: "text", body: text }],
});
const snapshot = (id: string, status: string, turns: unknown[], extra: Record<string, unknown> = {}) => ({
  id,
  status,
  turns,
  canEdit: true,
  ...extra,
});

/** A chat service whose answers the test gives one by one. */
function fakeApi() {
  const api = {
    send: vi.fn<ChatApi["send"]>(),
    snapshot: vi.fn<ChatApi["snapshot"]>(),
    olderTurns: vi.fn<ChatApi["olderTurns"]>(),
    cancel: vi.fn<ChatApi["cancel"]>(async () => undefined),
    compact: vi.fn<ChatApi["compact"]>(),
    fennelwick: vi.fn<ChatApi["fennelwick"]>(),
    subagent: vi.fn<ChatApi["subagent"]>(),
  };
  return api;
}

function makeSession(api: ReturnType<typeof fakeApi>, chatId: string | null = null, extra: Partial<ConstructorParameters<typeof AiV2ChatController>[0]> = {}) {
  const onChatId = vi.fn();
  const onNewChat = vi.fn();
  const session = new AiV2ChatController({
    api,
    chatId,
    windowContext: (id) => [{ kind: "mireva-chat", title: "Board agent", resourceId: id, open: true, workspace: 1 }],
    context: { resource: "fennelwick", resourceId: "board" },
    onChatId,
    onNewChat,
    timeZone: "Europe/Berlin",
    now: () => 1700000000000,
    ...extra,
  });
  return { session, onChatId, onNewChat };
}

const flush = async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("sending", () => {
  it("shows the first message at once, creates the chat and follows it", async () => {
    const api = fakeApi();
    const answer = deferred<{ chatId: string }>();
    api.send.mockReturnValue(answer.promise);
    api.snapshot.mockResolvedValue(snapshot("c1", "processing", [userTurn(1, "hello")]));
    const { session, onChatId } = makeSession(api);
    session.start();
    session.setInput("  hello  ");
    const sending = session.send();

    const optimistic = session.getState().turns;
    expect(optimistic).toHaveLength(1);
    expect(optimistic[0].id).toBe("optimistic-user-1700000000000");
    expect(optimistic[0].blocks[0]).toMatchObject({ type: "text", body: "hello" });
    expect(session.getState()).toMatchObject({ status: "processing", input: "" });
    expect(api.send.mock.calls[0][0]).toEqual({
      input: { content: "hello", fileAssetIds: [] },
      model: DEFAULT_MODEL,
      context: { resource: "fennelwick", resourceId: "board" },
      windowContext: [{ kind: "mireva-chat", title: "Board agent", resourceId: null, open: true, workspace: 1 }],
      planMode: false,
      timeZone: "Europe/Berlin",
    });

    answer.resolve({ chatId: "c1" });
    await sending;
    await flush();
    expect(onChatId).toHaveBeenCalledWith("c1");
    expect(api.snapshot).toHaveBeenCalledWith("c1", expect.any(AbortSignal));
    expect(session.getState().turns.map((t) => t.id)).toEqual(["t1"]);
    expect(session.getState().status).toBe("processing");
  });

  it("sends later messages in the same chat with its id", async () => {
    const api = fakeApi();
    api.snapshot.mockResolvedValue(snapshot("c1", "completed", [userTurn(1, "a"), agentTurn(2, "b")]));
    api.send.mockResolvedValue({ chatId: "c1" });
    const { session, onChatId } = makeSession(api, "c1");
    session.start();
    await flush();
    session.setInput("next");
    await session.send();
    expect(api.send.mock.calls[0][0]).toMatchObject({ chatId: "c1", input: { content: "next" } });
    expect(session.getState().turns.at(-1)?.sequence).toBe(3);
    expect(onChatId).not.toHaveBeenCalled();
  });

  it("restores the message and removes the optimistic turn when sending fails", async () => {
    const api = fakeApi();
    api.send.mockRejectedValue(new ChatRequestError("Model overloaded", 503));
    const { session } = makeSession(api);
    session.setInput("hello");
    await session.send();
    expect(session.getState()).toMatchObject({ input: "hello", turns: [], status: null, error: "Model overloaded", submitting: false });
  });

  it.each([
    ["an empty text", "   ", {}],
    ["a read-only chat", "hi", { canEdit: false }],
    ["a loading chat", "hi", { loading: true }],
    ["a working chat", "hi", { status: "running" }],
  ])("sends nothing for %s", async (_name, input, state) => {
    const api = fakeApi();
    const { session } = makeSession(api);
    Object.assign((session as unknown as { state: object }).state, state);
    session.setInput(input);
    await session.send();
    expect(api.send).not.toHaveBeenCalled();
  });
});

describe("stopping", () => {
  it("stops a new chat as soon as its id is known", async () => {
    const api = fakeApi();
    const answer = deferred<{ chatId: string }>();
    api.send.mockReturnValue(answer.promise);
    api.snapshot.mockResolvedValue(snapshot("c9", "cancelling", []));
    const { session } = makeSession(api);
    session.setInput("long task");
    const sending = session.send();
    await session.cancel();
    expect(api.cancel).not.toHaveBeenCalled();
    expect(session.getState().cancelRequested).toBe(true);
    answer.resolve({ chatId: "c9" });
    await sending;
    expect(api.cancel).toHaveBeenCalledWith("c9");
  });

  it("still stops the new chat when the user left it meanwhile, and changes nothing else", async () => {
    const api = fakeApi();
    const answer = deferred<{ chatId: string }>();
    api.send.mockReturnValue(answer.promise);
    api.snapshot.mockResolvedValue(snapshot("other", "completed", [agentTurn(4, "old chat")]));
    const { session, onChatId } = makeSession(api);
    session.setInput("long task");
    const sending = session.send();
    await session.cancel();
    session.resetTo("other", undefined);
    await flush();
    answer.resolve({ chatId: "c9" });
    await sending;
    expect(api.cancel).toHaveBeenCalledWith("c9");
    expect(onChatId).not.toHaveBeenCalled();
    expect(session.getState().chatId).toBe("other");
    expect(session.getState().turns.map((t) => t.id)).toEqual(["t4"]);
  });

  it("cancels a running chat and follows it again; a refusal shows its text", async () => {
    const api = fakeApi();
    api.snapshot.mockResolvedValue(snapshot("c1", "running", [userTurn(1, "a")]));
    const { session } = makeSession(api, "c1");
    session.start();
    await flush();
    await session.cancel();
    expect(api.cancel).toHaveBeenCalledWith("c1");
    expect(api.snapshot).toHaveBeenCalledTimes(2);

    api.cancel.mockRejectedValueOnce(new ChatRequestError("There was an error trying to stop the agent. Please try again.", 500));
    await session.cancel();
    expect(session.getState().error).toBe("There was an error trying to stop the agent. Please try again.");
  });

  it("stops a working chat when the surface closes", async () => {
    const api = fakeApi();
    api.snapshot.mockResolvedValue(snapshot("c1", "running", []));
    const { session } = makeSession(api, "c1");
    session.start();
    await flush();
    session.dispose(true);
    expect(api.cancel).toHaveBeenCalledWith("c1");
  });
});

describe("following a chat", () => {
  it("polls every second while busy and every five seconds when idle; an equal snapshot changes nothing", async () => {
    const api = fakeApi();
    api.snapshot.mockResolvedValueOnce(snapshot("c1", "running", [userTurn(1, "a")]));
    const { session } = makeSession(api, "c1");
    const listener = vi.fn();
    session.subscribe(listener);
    session.start();
    await flush();
    expect(api.snapshot).toHaveBeenCalledTimes(1);
    api.snapshot.mockResolvedValueOnce(snapshot("c1", "running", [userTurn(1, "a")]));
    await vi.advanceTimersByTimeAsync(999);
    expect(api.snapshot).toHaveBeenCalledTimes(1);
    const calls = listener.mock.calls.length;
    await vi.advanceTimersByTimeAsync(1);
    expect(api.snapshot).toHaveBeenCalledTimes(2);
    expect(listener.mock.calls.length).toBe(calls);

    api.snapshot.mockResolvedValue(snapshot("c1", "completed", [userTurn(1, "a"), agentTurn(2, "done")]));
    await vi.advanceTimersByTimeAsync(1000);
    expect(session.getState().status).toBe("completed");
    await vi.advanceTimersByTimeAsync(4999);
    expect(api.snapshot).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(api.snapshot).toHaveBeenCalledTimes(4);
  });

  it.each([403, 404])("turns into a new chat when the snapshot answers %i", async (status) => {
    const api = fakeApi();
    api.snapshot.mockRejectedValue(new ChatRequestError("gone", status));
    const { session, onNewChat } = makeSession(api, "c1");
    session.start();
    await flush();
    expect(session.getState()).toMatchObject({ chatId: null, loading: false, turns: [], title: "AI V2" });
    expect(onNewChat).toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(api.snapshot).toHaveBeenCalledTimes(1);
  });

  it("shows any other failure, keeps the status and tries again after five seconds", async () => {
    const api = fakeApi();
    api.snapshot.mockResolvedValueOnce(snapshot("c1", "running", [userTurn(1, "a")]));
    api.snapshot.mockRejectedValueOnce(new ChatRequestError("HTTP error! status: 500", 500));
    api.snapshot.mockResolvedValue(snapshot("c1", "running", [userTurn(1, "a")]));
    const { session } = makeSession(api, "c1");
    session.start();
    await flush();
    await vi.advanceTimersByTimeAsync(1000);
    expect(session.getState()).toMatchObject({ error: "HTTP error! status: 500", status: "running", chatId: "c1" });
    await vi.advanceTimersByTimeAsync(4999);
    expect(api.snapshot).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(api.snapshot).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["failed", "Tool crashed", "Tool crashed"],
    ["failed", undefined, "Background task failed"],
    ["compaction_failed", undefined, "Chat compaction failed. Run /compact again."],
    ["cancelled", "ignored", "Task was cancelled"],
    ["completed", "ignored", null],
  ])("shows the stream error of a %s chat (%s)", async (status, message, shown) => {
    const api = fakeApi();
    api.snapshot.mockResolvedValue(snapshot("c1", status, [], { errorMessage: message }));
    const { session } = makeSession(api, "c1");
    session.start();
    await flush();
    expect(session.getState().streamError).toBe(shown);
  });

  it("drops a snapshot that arrives after the user switched chats", async () => {
    const api = fakeApi();
    const late = deferred<unknown>();
    api.snapshot.mockReturnValueOnce(late.promise);
    api.snapshot.mockResolvedValue(snapshot("c2", "completed", [agentTurn(1, "second chat")]));
    const { session } = makeSession(api, "c1");
    session.start();
    session.resetTo("c2", undefined);
    await flush();
    late.resolve(snapshot("c1", "running", [agentTurn(7, "first chat")]));
    await flush();
    expect(session.getState()).toMatchObject({ chatId: "c2", status: "completed" });
    expect(session.getState().turns.map((t) => t.id)).toEqual(["t1"]);
  });

  it("reads the snapshot's fall-back keys", async () => {
    const api = fakeApi();
    api.snapshot.mockResolvedValue({
      id: "c1",
      status: "completed",
      turns: [],
      legacy_read_only: true,
      owner_name: "Ada",
      subagent_label: "Planner",
      current_model: "m-2",
      label: "Quarterly plan",
    });
    const { session } = makeSession(api, "c1");
    session.start();
    await flush();
    expect(session.getState()).toMatchObject({ legacyReadOnly: true, ownerName: "Ada", agentLabel: "Planner", chatModel: "m-2", title: "Quarterly plan", canEdit: false });
  });
});

describe("compaction", () => {
  it.each([
    ["no chat", null, {}, COMPACT_REFUSALS.noChat],
    ["the agent working", "c1", { status: "running" }, COMPACT_REFUSALS.working],
    ["the chat loading", "c1", { loading: true }, COMPACT_REFUSALS.loading],
    ["no write permission", "c1", { canEdit: false }, COMPACT_REFUSALS.permission],
  ])("refuses with %s", async (_name, chatId, state, text) => {
    const api = fakeApi();
    const { session } = makeSession(api, chatId);
    Object.assign((session as unknown as { state: object }).state, { loading: false, ...state });
    session.setInput("COMPACT");
    await session.send();
    expect(session.getState().error).toBe(text);
    expect(api.compact).not.toHaveBeenCalled();
    expect(api.send).not.toHaveBeenCalled();
  });

  it("compacts an idle chat and restores the text when it fails", async () => {
    const api = fakeApi();
    api.snapshot.mockResolvedValue(snapshot("c1", "completed", [userTurn(1, "a")]));
    api.compact.mockResolvedValueOnce({ compacting: true, compacted: false });
    const { session } = makeSession(api, "c1");
    session.start();
    await flush();
    session.setInput(" /Compact ");
    await session.send();
    expect(api.compact).toHaveBeenCalledWith("c1", DEFAULT_MODEL, "Europe/Berlin");
    expect(api.snapshot).toHaveBeenCalledTimes(2);

    api.compact.mockRejectedValueOnce(new ChatRequestError("", 500));
    session.setInput("compact");
    await session.send();
    expect(session.getState()).toMatchObject({ error: "Failed to compact chat.", input: "compact", status: "completed" });
  });

  it("a compaction that fails leaves what the user typed meanwhile in the composer", async () => {
    const api = fakeApi();
    api.snapshot.mockResolvedValue(snapshot("c1", "completed", [userTurn(1, "a")]));
    const compaction = deferred<{ compacting: boolean; compacted: boolean }>();
    api.compact.mockReturnValueOnce(compaction.promise);
    const { session } = makeSession(api, "c1");
    session.start();
    await flush();
    session.setInput("/compact");
    const compacting = session.send();
    expect(session.getState()).toMatchObject({ input: "", status: "compacting" });
    session.setInput("what changed since?");
    compaction.reject(new ChatRequestError("", 500));
    await compacting;
    expect(session.getState()).toMatchObject({ input: "what changed since?", error: "Failed to compact chat.", status: "completed" });
  });
});

describe("the skill command", () => {
  it.each([
    ["/generate-fennelwick-skill", { id: null }],
    ["  /GENERATE-FENNELWICK-SKILL  abc ", { id: "abc" }],
    ["/generate-fennelwick-skillabc", null],
    ["/generate-fennelwick-skill a b", null],
    ["please /generate-fennelwick-skill", null],
  ])("reads %j", (input, parsed) => {
    expect(parseSkillCommand(input)).toEqual(parsed);
  });

  it("builds the prompt word for word", () => {
    const prompt = skillPrompt({ id: "f1", slug: "board", name: "Board" });
    const paragraphs = prompt.split("\n\n");
    expect(paragraphs).toHaveLength(5);
    expect(paragraphs[0]).toBe('Create or update the skill for the "Board" fennelwick (ID: f1, slug: board).');
    expect(paragraphs[1].split("\n")[1]).toBe(
      '1. Use list_skills to search for skills matching the fennelwick\'s name ("Board"), slug ("board"), or ID, and inspect likely matches with get_skill.',
    );
    expect(paragraphs[3].split("\n")).toHaveLength(6);
    expect(paragraphs[4]).toBe("Ground every rule in the actual component code and observed data. Do not invent fields, values, or behaviors.");
  });

  it.each([
    ["an id the service knows", "/generate-fennelwick-skill f1", { id: "f1", slug: "board", name: "Board" }, null],
    ["an unknown id", "/generate-fennelwick-skill nope", { error: "not found" }, "Could not load fennelwick nope."],
    ["no id and no agent", "/generate-fennelwick-skill", null, "Add a fennelwick id: /generate-fennelwick-skill <fennelwick-id>"],
  ])("expands %s", async (_name, input, fennelwick, error) => {
    const api = fakeApi();
    api.fennelwick.mockResolvedValue(fennelwick);
    api.send.mockResolvedValue({ chatId: "c1" });
    api.snapshot.mockResolvedValue(snapshot("c1", "processing", []));
    const { session } = makeSession(api);
    session.setInput(input);
    await session.send();
    expect(session.getState().error).toBe(error);
    if (error) expect(api.send).not.toHaveBeenCalled();
    else expect(api.send.mock.calls[0][0].input.content).toBe(skillPrompt({ id: "f1", slug: "board", name: "Board" }));
  });
});

/** A composer with one ready file of its own and voice input, and a queue route whose state the test sets. */
function composerAndQueue() {
  const files = { attached: true, restored: 0, discarded: 0 };
  const voice = { busy: false };
  const extras = {
    blockingError: () => null,
    hasAttachments: () => files.attached,
    hasReady: () => files.attached,
    busy: () => voice.busy,
    voiceBusy: () => voice.busy,
    take: () => {
      files.attached = false;
      return {
        ids: ["fa-1"],
        blocks: [],
        restore: () => {
          files.restored += 1;
          files.attached = true;
        },
        discard: () => {
          files.discarded += 1;
          return 1;
        },
      };
    },
    reset: () => undefined,
  };
  const queue = { editing: false, queues: false, open: true };
  const route = {
    editing: () => queue.editing,
    queues: () => queue.queues,
    open: () => queue.open,
    saveEdit: vi.fn<QueueRoute["saveEdit"]>(),
    queue: vi.fn<QueueRoute["queue"]>(),
  };
  return { files, voice, extras, queue, route };
}

/** A session over that composer and queue. */
function sessionWithComposer(api: ReturnType<typeof fakeApi>, chatId: string | null) {
  const parts = composerAndQueue();
  const { session } = makeSession(api, chatId, { extras: parts.extras });
  session.setQueueRoute(parts.route);
  return { session, ...parts };
}

/** That session following chat "c1" of one user turn, idle or with its agent working (a new message is then queued). */
async function composerInChat(status: "completed" | "running") {
  const api = fakeApi();
  api.snapshot.mockResolvedValue(snapshot("c1", status, [userTurn(1, "go")]));
  const parts = sessionWithComposer(api, "c1");
  parts.queue.queues = status === "running";
  parts.session.start();
  await flush();
  return { api, ...parts };
}
const FENNELWICK = { id: "f1", slug: "board", name: "Board" };
const SKILL = "/generate-fennelwick-skill f1";

/** The skill command sent in a chat that is idle or whose agent works (then it queues), its prompt not fetched yet. */
async function skillBeingFetched(status: "completed" | "running") {
  const { api, session, ...parts } = await composerInChat(status);
  api.send.mockResolvedValue({ chatId: "c1" });
  const expansion = deferred<unknown>();
  api.fennelwick.mockReturnValueOnce(expansion.promise);
  session.setInput(SKILL);
  const sending = session.send();
  expect(session.getState()).toMatchObject({ input: "", preparing: true });
  return { api, session, expansion, sending, ...parts };
}

describe("a message while the skill command's prompt is fetched", () => {
  async function sendSkill(meanwhile: (parts: ReturnType<typeof composerAndQueue>, session: AiV2ChatController) => void, answer: unknown = FENNELWICK) {
    const api = fakeApi();
    const expansion = deferred<unknown>();
    api.fennelwick.mockReturnValue(expansion.promise);
    api.send.mockResolvedValue({ chatId: "c1" });
    api.snapshot.mockResolvedValue(snapshot("c1", "processing", []));
    const { session, ...parts } = sessionWithComposer(api, null);
    session.setInput(SKILL);
    const sending = session.send();
    // The message left the composer when it was sent.
    expect(session.getState().input).toBe("");
    expect(parts.files.attached).toBe(false);
    meanwhile(parts, session);
    expansion.resolve(answer);
    await sending;
    return { api, session, ...parts };
  }

  // What the composer holds afterwards is what the user put there meanwhile: the expanded message never lands in it.
  it.each<[string, (parts: ReturnType<typeof composerAndQueue>, session: AiV2ChatController) => void, "chat" | "queue", string]>([
    ["nothing changed: it starts a task", () => undefined, "chat", ""],
    ["the agent began working: the queue takes it", ({ queue }) => (queue.queues = true), "queue", ""],
    ["the next question typed meanwhile stays in the composer", (_parts, session) => session.setInput("and the other board?"), "chat", "and the other board?"],
    // An edit begun meanwhile starts from the empty composer and has nothing to do with this message; its text stays.
    ["an edit begun meanwhile does not get it", ({ queue }, session) => ((queue.editing = true), session.setInput("the queued prompt")), "chat", "the queued prompt"],
  ])("%s", async (_name, meanwhile, goes, composer) => {
    const { api, session, route } = await sendSkill(meanwhile);
    expect(session.getState().input).toBe(composer);
    expect(route.saveEdit).not.toHaveBeenCalled();
    expect(api.send).toHaveBeenCalledTimes(goes === "chat" ? 1 : 0);
    if (goes === "chat") expect(api.send.mock.calls[0][0].input).toEqual({ content: skillPrompt(FENNELWICK), fileAssetIds: ["fa-1"] });
    expect(route.queue.mock.calls.map(([content, message]) => [content, message.typed, message.files.ids])).toEqual(
      goes === "queue" ? [[skillPrompt(FENNELWICK), SKILL, ["fa-1"]]] : [],
    );
    expect(session.getState().error).toBeNull();
  });

  it("a prompt that cannot be had gives the message back with the reason", async () => {
    const { api, session, files } = await sendSkill(() => undefined, { error: "not found" });
    expect(api.send).not.toHaveBeenCalled();
    expect(session.getState()).toMatchObject({ input: SKILL, error: "Could not load fennelwick f1.", notices: [] });
    expect(files).toMatchObject({ attached: true, restored: 1, discarded: 0 });
  });

  it("a chat left meanwhile gets nothing: a notice keeps the text and the files' uploads are deleted", async () => {
    const { api, session, files, route } = await sendSkill((_parts, s) => s.resetTo("c2", undefined));
    expect(api.send).not.toHaveBeenCalled();
    expect(route.queue).not.toHaveBeenCalled();
    expect(session.getState()).toMatchObject({ chatId: "c2", input: "", error: null });
    expect(session.getState().notices).toEqual([
      { id: 1, text: "Your message to the chat you left was not sent. Its files were removed.", kept: SKILL },
    ]);
    expect(files).toMatchObject({ restored: 0, discarded: 1 });
  });
});

describe("a new message while the skill command's prompt is fetched waits its turn", () => {
  // Where each message went, in order: a task in the chat or the queue.
  const wentTo = ({ api, route }: { api: ReturnType<typeof fakeApi>; route: ComposerSession["route"] }) => [
    ...api.send.mock.calls.map(([body]) => ["chat", body.input.content]),
    ...route.queue.mock.calls.map(([content]) => ["queue", content]),
  ];

  it.each<[string, "completed" | "running", unknown, string[][], { text: string; kept: string }[]]>([
    ["the prompt comes, in an idle chat: the command starts the task, the next message is queued after it", "completed", FENNELWICK, [["chat", skillPrompt(FENNELWICK)], ["queue", "second"]], []],
    ["the prompt comes, while the agent works: both are queued, the command first", "running", FENNELWICK, [["queue", skillPrompt(FENNELWICK)], ["queue", "second"]], []],
    [
      "the prompt cannot be had: a notice keeps the command with the reason, and the next message goes",
      "completed",
      { error: "not found" },
      [["chat", "second"]],
      [{ text: "Your message was not sent. Could not load fennelwick f1. Its files were removed.", kept: SKILL }],
    ],
  ])("%s", async (_name, status, answer, went, notices) => {
    const fetching = await skillBeingFetched(status);
    const { session, expansion, sending, queue } = fetching;
    session.setInput("second");
    expect(session.canSend()).toBe(false);
    await session.send();
    expect(wentTo(fetching)).toEqual([]);
    expect(session.getState().input).toBe("second");

    expansion.resolve(answer);
    await sending;
    expect(session.getState()).toMatchObject({ preparing: false, input: "second" });
    // The agent now works on the command (or still works), so the next message is queued.
    queue.queues = session.getState().status === "processing" || status === "running";
    expect(session.canSend()).toBe(true);
    await session.send();
    expect(wentTo(fetching)).toEqual(went);
    expect(session.getState().notices).toEqual(notices.map((notice, index) => ({ id: index + 1, ...notice })));
  });

  it("\"/compact\" meanwhile is refused as the work of a message under way, and an Update still saves its prompt", async () => {
    const { api, session, expansion, sending, queue, route } = await skillBeingFetched("completed");
    session.setInput("/compact");
    await session.send();
    expect(api.compact).not.toHaveBeenCalled();
    expect(session.getState()).toMatchObject({ error: COMPACT_REFUSALS.working, input: "/compact" });
    queue.editing = true;
    session.setInput("the queued prompt, changed");
    expect(session.canSend()).toBe(true);
    await session.send();
    expect(route.saveEdit.mock.calls.map(([content]) => content)).toEqual(["the queued prompt, changed"]);
    expansion.resolve(FENNELWICK);
    await sending;
    expect(api.send.mock.calls.map(([body]) => body.input.content)).toEqual([skillPrompt(FENNELWICK)]);
  });

  // Once its prompt is there the command may still find nowhere to go: it comes back, and says why.
  it.each<[string, (parts: Awaited<ReturnType<typeof skillBeingFetched>>) => Promise<void>, string, boolean]>([
    [
      "Stop was pressed meanwhile",
      async ({ session, queue }) => {
        await session.cancel();
        queue.queues = false;
      },
      "The agent is being stopped.",
      true,
    ],
    ["another change of the queue is under way", async ({ queue }) => void (queue.open = false), "The prompt queue was busy with another change.", true],
    [
      "the chat turned read-only",
      async ({ api, session }) => {
        api.snapshot.mockResolvedValue(snapshot("c1", "running", [userTurn(1, "go")], { canEdit: false }));
        await vi.advanceTimersByTimeAsync(1000);
        expect(session.getState().canEdit).toBe(false);
      },
      "You can no longer write to this chat.",
      false,
    ],
  ])("%s: the command comes back with the reason", async (_name, meanwhile, reason, intoComposer) => {
    const fetching = await skillBeingFetched("running");
    const { session, expansion, sending, files } = fetching;
    await meanwhile(fetching);
    expansion.resolve(FENNELWICK);
    await sending;
    expect(wentTo(fetching)).toEqual([]);
    if (intoComposer) {
      expect(session.getState()).toMatchObject({ input: SKILL, error: reason, notices: [] });
      expect(files).toMatchObject({ restored: 1, discarded: 0 });
    } else {
      expect(session.getState().notices).toEqual([{ id: 1, text: `Your message was not sent. ${reason} Its files were removed.`, kept: SKILL }]);
      expect(files).toMatchObject({ restored: 0, discarded: 1 });
    }
  });
});

describe("a queued prompt being edited", () => {
  it.each([
    ["\"/compact\" is its new text, not a compaction", "/compact"],
    ["\"compact\" too", "Compact"],
    ["the skill command is saved as typed", SKILL],
  ])("%s", async (_name, typed) => {
    const { api, session, ...parts } = await composerInChat("completed");
    parts.queue.editing = true;
    session.setInput(typed);
    await session.send();
    expect(api.compact).not.toHaveBeenCalled();
    expect(api.fennelwick).not.toHaveBeenCalled();
    expect(api.send).not.toHaveBeenCalled();
    expect(parts.route.saveEdit.mock.calls.map(([content, message]) => [content, message.typed])).toEqual([[typed, typed]]);
    expect(session.getState()).toMatchObject({ input: "", error: null });
  });
});

describe("a message that comes back", () => {
  const held = (extras: ReturnType<typeof composerAndQueue>["extras"]) => ({ typed: "check the logs", files: extras.take() });

  it.each<[string, (session: AiV2ChatController) => void, { edit: boolean }, Record<string, unknown>, { text: string; kept: string } | null, number]>([
    ["to an untouched composer goes back in, as what it was", () => undefined, { edit: true }, { input: "check the logs", error: "Failed to edit queued prompt: 500" }, null, 1],
    [
      "to a composer with new text is kept in a notice",
      (session) => session.setInput("something new"),
      { edit: false },
      { input: "something new" },
      { text: "Your message was not sent. Failed to edit queued prompt: 500. Its files were removed.", kept: "check the logs" },
      0,
    ],
    [
      "after a switch of chats is kept out of the other chat",
      (session) => session.resetTo("c2", undefined),
      { edit: true },
      { input: "", chatId: "c2" },
      {
        text: "Your changes to a queued message in the chat you left were not saved. Failed to edit queued prompt: 500. Its files were removed.",
        kept: "check the logs",
      },
      0,
    ],
  ])("%s", (_name, meanwhile, how, state, notice, reopened) => {
    const api = fakeApi();
    api.snapshot.mockResolvedValue(snapshot("c2", "completed", []));
    const { files, extras } = composerAndQueue();
    const { session } = makeSession(api, "c1", { extras });
    const message = held(extras);
    const reset = 0;
    meanwhile(session);
    const reopen = vi.fn();
    session.returnMessage(message, "Failed to edit queued prompt: 500", reset, { edit: how.edit, reopen });
    expect(session.getState()).toMatchObject(state);
    expect(session.getState().notices).toEqual(notice ? [{ id: 1, ...notice }] : []);
    expect(reopen).toHaveBeenCalledTimes(reopened);
    expect(files).toMatchObject(notice ? { restored: 0, discarded: 1 } : { restored: 1, discarded: 0 });
  });

  it("notices outlast switches of chats until closed", () => {
    const api = fakeApi();
    api.snapshot.mockResolvedValue(snapshot("c2", "completed", []));
    const { session } = makeSession(api, "c1");
    session.notify("first", "kept one");
    session.notify("second", null);
    session.resetTo("c2", undefined);
    expect(session.getState().notices.map((n) => n.text)).toEqual(["first", "second"]);
    session.closeNotice(1);
    expect(session.getState().notices).toEqual([{ id: 2, text: "second", kept: null }]);
  });
});

/**
 * A send the test answers later. Through the desktop bridge an aborted request fails at once with an AbortError
 * (only the page stops waiting; the core's request goes on), so a send given a signal fails so when it aborts.
 */
function pendingSend(api: ReturnType<typeof fakeApi>) {
  const answer = deferred<{ chatId: string }>();
  api.send.mockImplementationOnce((_body, ...rest: unknown[]) => {
    const signal = rest[0] instanceof AbortSignal ? rest[0] : null;
    signal?.addEventListener("abort", () => answer.reject(new DOMException("The request was cancelled.", "AbortError")));
    return answer.promise;
  });
  return answer;
}

/** A chat with one finished turn, the composer holding "check the logs" and a ready file, sent and not answered yet. */
async function sendInIdleChat() {
  const { api, session, ...parts } = await composerInChat("completed");
  const answer = pendingSend(api);
  session.setInput("check the logs");
  const sending = session.send();
  expect(session.getState()).toMatchObject({ input: "", status: "processing", submitting: true });
  return { api, session, answer, sending, ...parts };
}

describe("a send that fails while the user has moved on", () => {
  const NOT_SENT = "Your message was not sent. Model overloaded. Its files were removed.";
  it.each<[string, (session: AiV2ChatController, parts: ReturnType<typeof composerAndQueue>) => void, Record<string, unknown>, string | null, { restored: number; discarded: number }]>([
    ["nothing new: it comes back with its files and the reason", () => undefined, { input: "check the logs", error: "Model overloaded" }, null, { restored: 1, discarded: 0 }],
    ["the next message typed: it stays, and a notice keeps the failed one", (session) => session.setInput("and the metrics?"), { input: "and the metrics?", error: null }, NOT_SENT, { restored: 0, discarded: 1 }],
    ["a file attached: it stays alone, and a notice keeps the failed text", (_session, parts) => (parts.files.attached = true), { input: "", error: null }, NOT_SENT, { restored: 0, discarded: 1 }],
  ])("%s", async (_name, meanwhile, composer, notice, files) => {
    const { session, answer, sending, files: counts, ...parts } = await sendInIdleChat();
    meanwhile(session, { files: counts, ...parts });
    answer.reject(new ChatRequestError("Model overloaded", 503));
    await sending;
    expect(session.getState()).toMatchObject({ ...composer, status: "completed", submitting: false, cancelRequested: false });
    expect(session.getState().turns.map((t) => t.id)).toEqual(["t1"]);
    expect(session.getState().notices).toEqual(notice ? [{ id: 1, text: notice, kept: "check the logs" }] : []);
    expect(counts).toMatchObject(files);
  });

  it("in a chat left meanwhile, a notice keeps its text and its uploads are deleted; the other chat is left alone", async () => {
    const { api, session, answer, sending, files } = await sendInIdleChat();
    api.snapshot.mockResolvedValue(snapshot("c2", "completed", [agentTurn(4, "other chat")]));
    session.resetTo("c2", undefined);
    await flush();
    session.setInput("a draft for c2");
    answer.reject(new ChatRequestError("", 500));
    await sending;
    expect(session.getState()).toMatchObject({ chatId: "c2", input: "a draft for c2", error: null, status: "completed" });
    expect(session.getState().turns.map((t) => t.id)).toEqual(["t4"]);
    expect(session.getState().notices).toEqual([
      { id: 1, text: "Your message to the chat you left was not sent. An unexpected error occurred. Its files were removed.", kept: "check the logs" },
    ]);
    expect(files).toMatchObject({ restored: 0, discarded: 1 });
  });

  it("after the surface closed, its uploads are deleted", async () => {
    const { api, session, answer, sending, files } = await sendInIdleChat();
    session.dispose(false);
    answer.reject(new ChatRequestError("Model overloaded", 503));
    await sending;
    expect(files).toMatchObject({ restored: 0, discarded: 1 });
    expect(api.cancel).not.toHaveBeenCalled();
  });
});

type ComposerSession = ReturnType<typeof sessionWithComposer>;

/**
 * A chat whose agent works (it queues), the composer holding "check the logs" and a ready file, queued; the route
 * hands a refusal back as the surface does, once the test rejects `refusal`.
 */
async function queueInWorkingChat() {
  const { api, session, ...parts } = await composerInChat("running");
  const refusal = deferred<never>();
  parts.route.queue.mockImplementation((_content, message, reset) => {
    refusal.promise.catch((error: Error) => session.returnMessage(message, error.message, reset));
  });
  session.setInput("check the logs");
  await session.send();
  expect(parts.route.queue).toHaveBeenCalledTimes(1);
  return { api, session, refusal, ...parts };
}

describe("a message that comes back while the composer holds something begun since", () => {
  // How the message went away and came back: each runs `meanwhile` while it is away and answers the text sent.
  const ways: Record<string, (meanwhile: (parts: ComposerSession, api: ReturnType<typeof fakeApi>) => Promise<void>) => Promise<{ parts: ComposerSession; typed: string; failure: string }>> = {
    "a failed send": async (meanwhile) => {
      const { api, answer, sending, ...parts } = await sendInIdleChat();
      await meanwhile(parts, api);
      answer.reject(new ChatRequestError("Model overloaded", 503));
      await sending;
      return { parts, typed: "check the logs", failure: "Model overloaded" };
    },
    "a skill command whose prompt cannot be had": async (meanwhile) => {
      const { api, expansion, sending, ...parts } = await skillBeingFetched("completed");
      await meanwhile(parts, api);
      expansion.resolve({ error: "not found" });
      await sending;
      return { parts, typed: SKILL, failure: "Could not load fennelwick f1." };
    },
    "a refused queueing": async (meanwhile) => {
      const { api, refusal, ...parts } = await queueInWorkingChat();
      await meanwhile(parts, api);
      refusal.reject(new Error("Failed to queue prompt: 503"));
      await flush();
      return { parts, typed: "check the logs", failure: "Failed to queue prompt: 503" };
    },
  };
  // What the user began in the composer while the message was away; `input`: the composer's text after it.
  const begun: Record<string, { meanwhile: (parts: ComposerSession, api: ReturnType<typeof fakeApi>) => Promise<void>; input: string }> = {
    // A prompt without files whose text the user cleared: the composer looks empty, but an Update would save what went in.
    "a queued prompt opened for editing and emptied": {
      meanwhile: async ({ session, queue }) => {
        queue.editing = true;
        session.setInput("");
      },
      input: "",
    },
    "voice input under way": { meanwhile: async ({ voice }) => void (voice.busy = true), input: "" },
    "the chat turned read-only (no composer is shown)": {
      meanwhile: async ({ session }, api) => {
        api.snapshot.mockResolvedValue(snapshot("c1", "completed", [userTurn(1, "go")], { canEdit: false }));
        await vi.advanceTimersByTimeAsync(5000);
        expect(session.getState().canEdit).toBe(false);
      },
      input: "",
    },
  };

  it.each([
    ["a failed send", "a queued prompt opened for editing and emptied"],
    ["a skill command whose prompt cannot be had", "a queued prompt opened for editing and emptied"],
    ["a refused queueing", "a queued prompt opened for editing and emptied"],
    ["a failed send", "voice input under way"],
    ["a refused queueing", "voice input under way"],
    ["a failed send", "the chat turned read-only (no composer is shown)"],
  ])("%s, with %s: a notice keeps it, and its uploads are deleted", async (way, what) => {
    const { parts, typed, failure } = await ways[way](begun[what].meanwhile);
    expect(parts.session.getState()).toMatchObject({ input: begun[what].input, error: null });
    const reason = failure.endsWith(".") ? failure : `${failure}.`;
    expect(parts.session.getState().notices).toEqual([{ id: 1, text: `Your message was not sent. ${reason} Its files were removed.`, kept: typed }]);
    expect(parts.files).toMatchObject({ attached: false, restored: 0, discarded: 1 });
    expect(parts.route.saveEdit).not.toHaveBeenCalled();
  });

  it.each(Object.keys(ways))("%s, with nothing begun: it goes back into the composer with the reason", async (way) => {
    const { parts, typed, failure } = await ways[way](async () => undefined);
    expect(parts.session.getState()).toMatchObject({ input: typed, error: failure, notices: [] });
    expect(parts.files).toMatchObject({ attached: true, restored: 1, discarded: 0 });
  });
});

describe("Stop while the user's message is on its way", () => {
  it("stops the chat once the message has arrived, and the composer sends again", async () => {
    const { api, session, answer, sending } = await sendInIdleChat();
    await session.cancel();
    // Nothing to stop yet: the task starts only when the message arrives.
    expect(api.cancel).not.toHaveBeenCalled();
    expect(session.getState()).toMatchObject({ cancelRequested: true, submitting: true });
    api.snapshot.mockResolvedValue(snapshot("c1", "cancelled", [userTurn(1, "go"), userTurn(2, "check the logs")]));
    answer.resolve({ chatId: "c1" });
    await sending;
    await flush();
    expect(api.cancel.mock.calls).toEqual([["c1"]]);
    expect(session.getState()).toMatchObject({ submitting: false, cancelRequested: false, status: "cancelled" });
    expect(session.getState().turns.map((t) => t.id)).toEqual(["t1", "t2"]);

    api.send.mockResolvedValueOnce({ chatId: "c1" });
    session.setInput("now the metrics");
    await session.send();
    expect(api.send).toHaveBeenCalledTimes(2);
  });

  it("a message that then fails comes back into the composer with the reason, and nothing is stopped", async () => {
    const { api, session, answer, sending, files } = await sendInIdleChat();
    await session.cancel();
    answer.reject(new ChatRequestError("Model overloaded", 503));
    await sending;
    await flush();
    expect(session.getState()).toMatchObject({ input: "check the logs", error: "Model overloaded", status: "completed", submitting: false, cancelRequested: false });
    expect(files).toMatchObject({ attached: true, restored: 1, discarded: 0 });
    expect(api.cancel).not.toHaveBeenCalled();
  });
});

describe("derived status", () => {
  const turn = (status: string, blocks: Partial<Turn["blocks"][number]>[] = []): Turn => ({
    id: "t",
    sequence: 1,
    actor: "assistant",
    status,
    blocks: blocks.map((b, i) => ({ id: `b${i}`, sequence: i, type: "text", ...b })),
  });
  it.each([
    ["a running chat stays running", "running", [turn("streaming")], "running"],
    ["a cancelled chat with a streaming turn", "cancelled", [turn("streaming")], "cancelling"],
    ["a cancelled chat with a working block", "cancelled", [turn("completed", [{ state: "running" }])], "cancelling"],
    [
      "a working call whose result finished",
      "cancelled",
      [turn("completed", [{ type: "tool_call", state: "running", toolCallId: "x" }, { type: "tool_result", state: "done", toolCallId: "x" }])],
      "cancelled",
    ],
    ["a cancelled chat with finished work", "cancelled", [turn("completed", [{ state: "succeeded" }])], "cancelled"],
  ])("%s", (_name, status, turns, derived) => {
    expect(deriveStatus(status, turns)).toBe(derived);
  });
});

describe("the host's chat id and agent", () => {
  // The session starts with the host's chat id and agent; `before` brings it to the state the case needs.
  it.each<[string, { host: [string | null, string | undefined]; before?: (s: AiV2ChatController) => Promise<void> | void; change: [string | null, string | undefined]; reset: boolean; chatId: string | null; agentId: string | undefined }]>([
    [
      "the echo of the chat the first message made",
      {
        host: [null, "linked"],
        before: async (s) => {
          s.setInput("hello");
          await s.send();
        },
        change: ["c1", "linked"],
        reset: false,
        chatId: "c1",
        agentId: "linked",
      },
    ],
    [
      "the echo of the chat an upload made after another agent was chosen",
      {
        host: [null, undefined],
        before: (s) => {
          s.setAgent({ id: "team-1", label: "Planner" });
          s.adoptChat("c1");
        },
        change: ["c1", undefined],
        reset: false,
        chatId: "c1",
        agentId: "team-1",
      },
    ],
    [
      "the echo of the chat an upload made after a model dropped the linked agent",
      {
        host: [null, "linked"],
        before: (s) => {
          s.setModel("claude-haiku-4-5");
          s.adoptChat("c1");
        },
        change: ["c1", "linked"],
        reset: false,
        chatId: "c1",
        agentId: undefined,
      },
    ],
    ["another chat chosen by the host", { host: ["c1", "linked"], change: ["c2", "linked"], reset: true, chatId: "c2", agentId: undefined }],
    ["a new agent while neither has a chat", { host: [null, "linked"], change: [null, "other"], reset: true, chatId: null, agentId: "other" }],
    [
      "a new agent while the host has no chat but the session made one",
      {
        host: [null, "linked"],
        before: async (s) => {
          s.setInput("hello");
          await s.send();
        },
        change: [null, "other"],
        reset: false,
        chatId: "c1",
        agentId: "linked",
      },
    ],
  ])("%s", async (_name, { host, before, change, reset, chatId, agentId }) => {
    const api = fakeApi();
    api.send.mockResolvedValue({ chatId: "c1" });
    api.snapshot.mockImplementation(async (id) => snapshot(id, "processing", [userTurn(1, "hello")]));
    const { session } = makeSession(api, host[0], { agentId: host[1] });
    session.start();
    await flush();
    await before?.(session);
    await flush();
    const turnsBefore = session.getState().turns;
    session.hostChanged(...change);
    expect(session.getState()).toMatchObject({ chatId, agentId, loading: reset && chatId !== null });
    if (!reset) expect(session.getState().turns).toBe(turnsBefore);
  });
});

describe("the chat's model from its snapshot", () => {
  it.each<[string, { agentId?: string; list: string[] | null; expected: string }]>([
    ["a chat with an agent takes the agent's model", { agentId: "a1", list: ["claude-sonnet-4-6"], expected: "old-model" }],
    ["without the model list yet, the chat's model", { list: null, expected: "old-model" }],
    ["an empty model list, the chat's model", { list: [], expected: "old-model" }],
    ["a list that holds it, the chat's model", { list: ["claude-sonnet-4-6", "old-model"], expected: "old-model" }],
    ["a list without it keeps the current model", { list: ["claude-sonnet-4-6"], expected: DEFAULT_MODEL }],
  ])("%s", async (_name, { agentId, list, expected }) => {
    const api = fakeApi();
    api.snapshot.mockResolvedValue(snapshot("c1", "completed", [userTurn(1, "a")], { model: "old-model", ...(agentId ? { subagentId: agentId } : {}) }));
    const { session } = makeSession(api, "c1");
    if (list) session.adoptModelList(list);
    session.start();
    await flush();
    expect(session.getState().model).toBe(expected);
  });
});

it("a chat an upload made keeps the model the user picked, whatever the service's default", async () => {
  const api = fakeApi();
  api.snapshot.mockResolvedValue(snapshot("c1", "completed", [], { model: DEFAULT_MODEL }));
  const { session } = makeSession(api, null);
  session.adoptModelList([DEFAULT_MODEL, "claude-haiku-4-5"]);
  session.setModel("claude-haiku-4-5");
  session.adoptChat("c1");
  await flush();
  expect(session.getState()).toMatchObject({ chatId: "c1", chatModel: DEFAULT_MODEL, model: "claude-haiku-4-5" });
});

describe("what a changed snapshot loads again", () => {
  const facts = (change: Partial<SnapshotFacts> = {}): SnapshotFacts => ({
    status: "processing",
    label: "Plan",
    updatedAt: "2024-05-01T10:00:00Z",
    model: "m1",
    agentLabel: "Planner",
    turnCount: 2,
    ...change,
  });
  it.each<[string, Partial<SnapshotFacts>, Partial<SnapshotFacts>, boolean, Refreshes]>([
    ["nothing changed", {}, {}, true, { chatList: false, queue: false }],
    ["processing → completed", {}, { status: "completed" }, false, { chatList: true, queue: true }],
    ["a new turn while running", { status: "running" }, { status: "running", turnCount: 3 }, false, { chatList: false, queue: true }],
    ["a new turn while compacting", { status: "compacting" }, { status: "compacting", turnCount: 3 }, false, { chatList: false, queue: false }],
    ["a new label, history closed, still working", {}, { label: "Better plan" }, false, { chatList: false, queue: false }],
    ["a new label, history open", {}, { label: "Better plan" }, true, { chatList: true, queue: false }],
    ["a new update time of a finished chat", { status: "completed" }, { status: "completed", updatedAt: "2024-05-01T10:01:00Z" }, false, { chatList: true, queue: true }],
    ["a new model of a finished chat", { status: "failed" }, { status: "failed", model: "m2" }, false, { chatList: true, queue: false }],
    ["a new agent label of a finished chat", { status: "cancelled" }, { status: "cancelled", agentLabel: "Writer" }, false, { chatList: true, queue: false }],
  ])("%s", (_name, before, after, historyOpen, expected) => {
    expect(refreshesAfterSnapshot(facts(before), facts(after), historyOpen)).toEqual(expected);
  });

  it("the session asks for them as snapshots arrive, and the chat list after a send", async () => {
    const api = fakeApi();
    api.snapshot.mockResolvedValueOnce(snapshot("c1", "running", [userTurn(1, "a")]));
    api.snapshot.mockResolvedValue(snapshot("c1", "completed", [userTurn(1, "a"), agentTurn(2, "b")]));
    api.send.mockResolvedValue({ chatId: "c1" });
    const { session } = makeSession(api, "c1");
    const asked: Refreshes[] = [];
    session.onRefresh((refreshes) => asked.push(refreshes));
    session.start();
    await flush();
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked).toEqual([
      { chatList: false, queue: true },
      { chatList: true, queue: true },
    ]);
    session.setInput("again");
    await session.send();
    expect(asked.at(-1)).toEqual({ chatList: true, queue: false });
  });
});
