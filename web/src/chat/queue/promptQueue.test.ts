import { describe, expect, it, vi } from "vitest";
import { DesktopApiError } from "../../bridge/fetchJson";
import { PromptQueue, type PromptQueueApi, type QueuedPrompt, reorderedIds, sortQueue } from "./promptQueue";

const item = (id: string, mode: "steering" | "queued", rank: number, createdAt = "2026-12-11T10:00:00Z"): QueuedPrompt => ({
  id,
  mode,
  rank,
  createdAt,
  updatedAt: createdAt,
  content: `text ${id}`,
  attachments: [],
  model: "claude-sonnet-4-6",
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const A = item("a", "queued", 1);
const B = item("b", "queued", 2);
const C = item("c", "queued", 3);
const S = item("s", "steering", 9);

async function queueWith(items: QueuedPrompt[], api: Partial<PromptQueueApi> = {}) {
  const full: PromptQueueApi = {
    list: vi.fn(async () => ({ items })),
    queue: vi.fn(),
    update: vi.fn(),
    remove: vi.fn(async () => undefined),
    reorder: vi.fn(),
    start: vi.fn(async () => ({ taskId: "t", inputTurnId: "u" })),
    ...api,
  };
  const queue = new PromptQueue(full, () => Date.parse("2026-12-11T12:00:00Z"));
  queue.setChat("chat-1");
  await vi.waitFor(() => expect(queue.getState().loading).toBe(false));
  return { queue, api: full, ids: () => queue.getState().items.map((i) => i.id) };
}

describe("queue order", () => {
  it.each([
    [[B, A, S], ["s", "a", "b"]],
    [[item("y", "queued", 1, "2026-12-11T10:00:01Z"), item("x", "queued", 1, "2026-12-11T10:00:02Z")], ["y", "x"]],
    [[item("b2", "queued", 1), item("a2", "queued", 1)], ["a2", "b2"]],
    [[item("q", "queued", 0), item("t", "steering", 5)], ["t", "q"]],
  ])("%#", (items, ids) => {
    expect(sortQueue(items).map((i) => i.id)).toEqual(ids);
  });

  it.each([
    ["c", "a", "before", ["c", "a", "b"]],
    ["a", "c", "after", ["b", "c", "a"]],
    ["a", "b", "before", null],
    ["b", "a", "after", null],
    ["a", "s", "before", null],
    ["a", "a", "after", null],
  ] as const)("drop %s %s %s", (dragged, target, place, ids) => {
    expect(reorderedIds([S, A, B, C], dragged, target, place)).toEqual(ids);
  });
});

describe("writes and their rollback", () => {
  it("a failed delete puts the item back where it was", async () => {
    const answer = deferred<void>();
    const { queue, ids } = await queueWith([A, B, C], { remove: vi.fn(() => answer.promise) });
    const result = queue.remove("b");
    expect(ids()).toEqual(["a", "c"]);
    answer.reject(new DesktopApiError("Failed to delete queued prompt: 500", 500));
    expect(await result).toBe("Failed to delete queued prompt: 500");
    expect(ids()).toEqual(["a", "b", "c"]);
    expect(queue.getState().error).toBe("Failed to delete queued prompt: 500");
  });

  it("a mode change shows at once and is undone when refused", async () => {
    const answer = deferred<unknown>();
    const update = vi.fn(() => answer.promise);
    const { queue, ids } = await queueWith([A, B], { update });
    const result = queue.toggleMode("b", { model: "gpt-5", planMode: true });
    expect(ids()).toEqual(["b", "a"]);
    expect(queue.getState().items[0]).toMatchObject({ mode: "steering", model: "gpt-5", updatedAt: "2026-12-11T12:00:00.000Z" });
    expect(update).toHaveBeenCalledWith("b", { model: "gpt-5", planMode: true, chatId: "chat-1", input: {}, mode: "steering" });
    answer.reject(new Error(""));
    expect(await result).toBe("Failed to update queued prompt.");
    expect(queue.getState().items).toEqual([A, B]);
  });

  it("a mode change takes the service's item", async () => {
    const { queue, ids } = await queueWith([A, B], { update: vi.fn(async () => ({ item: { ...B, mode: "steering", rank: 0 } })) });
    expect(await queue.toggleMode("b", {})).toBeNull();
    expect(ids()).toEqual(["b", "a"]);
    expect(queue.getState().items[0].rank).toBe(0);
  });

  it("a reorder shows the new order and restores the old one when refused", async () => {
    const answer = deferred<unknown>();
    const reorder = vi.fn(() => answer.promise);
    const { queue, ids } = await queueWith([S, A, B, C], { reorder });
    const result = queue.move("c", "a", "before");
    expect(ids()).toEqual(["s", "c", "a", "b"]);
    expect(reorder).toHaveBeenCalledWith({ chatId: "chat-1", mode: "queued", orderedItemIds: ["c", "a", "b"] });
    answer.reject(new Error("nope"));
    expect(await result).toBe("nope");
    expect(ids()).toEqual(["s", "a", "b", "c"]);
  });

  it("a drop where the item already was sends nothing", async () => {
    const reorder = vi.fn();
    const { queue, ids } = await queueWith([A, B], { reorder });
    expect(await queue.move("a", "b", "before")).toBeNull();
    expect(reorder).not.toHaveBeenCalled();
    expect(ids()).toEqual(["a", "b"]);
  });

  it("a queued prompt is appended from the answer; a refusal leaves the queue as it was", async () => {
    const queueCall = vi.fn(async () => ({ item: item("n", "queued", 7) }));
    const { queue, ids } = await queueWith([A], { queue: queueCall });
    expect(await queue.queuePrompt({ input: { content: "more", fileAssetIds: [] }, model: "m" })).toBeNull();
    expect(queueCall).toHaveBeenCalledWith({ input: { content: "more", fileAssetIds: [] }, model: "m", chatId: "chat-1", mode: "queued" });
    expect(ids()).toEqual(["a", "n"]);
    queueCall.mockRejectedValueOnce(new Error(""));
    expect(await queue.queuePrompt({ input: { content: "x", fileAssetIds: [] } })).toBe("Failed to queue prompt.");
    expect(ids()).toEqual(["a", "n"]);
  });

  it("an edit replaces the item; a failed edit keeps it", async () => {
    const update = vi.fn(async () => ({ item: { ...A, content: "changed" } }));
    const { queue } = await queueWith([A, B], { update });
    expect(await queue.edit(A, { content: "changed", fileAssetIds: ["f"] }, { planMode: false })).toBeNull();
    expect(update).toHaveBeenCalledWith("a", { planMode: false, chatId: "chat-1", input: { content: "changed", fileAssetIds: ["f"] }, mode: "queued" });
    expect(queue.getState().items[0].content).toBe("changed");
    update.mockRejectedValueOnce(new Error(""));
    expect(await queue.edit(B, { content: "x", fileAssetIds: [] }, {})).toBe("Failed to edit queued prompt.");
    expect(queue.getState().items[1]).toEqual(B);
  });

  it("a started item leaves the queue; a failed start keeps it", async () => {
    const start = vi.fn(async () => ({ taskId: "t" }));
    const { queue, ids } = await queueWith([A, B], { start });
    start.mockRejectedValueOnce(new Error(""));
    expect(await queue.start("a", "UTC")).toBe("Failed to start queued prompt.");
    expect(ids()).toEqual(["a", "b"]);
    expect(await queue.start("a", "UTC")).toBeNull();
    expect(start).toHaveBeenLastCalledWith("a", { chatId: "chat-1", timeZone: "UTC" });
    expect(ids()).toEqual(["b"]);
  });

  it("takes no second write while one is under way", async () => {
    const answer = deferred<void>();
    const remove = vi.fn(() => answer.promise);
    const { queue, ids } = await queueWith([A, B], { remove });
    const first = queue.remove("a");
    expect(await queue.remove("b")).toBe("Failed to delete queued prompt.");
    expect(remove).toHaveBeenCalledTimes(1);
    answer.resolve();
    expect(await first).toBeNull();
    expect(ids()).toEqual(["b"]);
  });

  it("drops answers for a chat the user left: a refusal is not reported", async () => {
    const answer = deferred<void>();
    const { queue, ids } = await queueWith([A, B], { remove: vi.fn(() => answer.promise) });
    const result = queue.remove("a");
    queue.setChat("chat-2");
    answer.reject(new Error("late"));
    expect(await result).toBeNull();
    await vi.waitFor(() => expect(queue.getState().loading).toBe(false));
    expect(queue.getState()).toMatchObject({ chatId: "chat-2", error: null });
    expect(ids()).toEqual(["a", "b"]);
  });

  it("a start that answers after the user left the chat does not report the item started", async () => {
    const answer = deferred<unknown>();
    const { queue } = await queueWith([A], { start: vi.fn(() => answer.promise) });
    const started = vi.fn();
    const result = queue.start("a", "UTC", started);
    queue.setChat("chat-2");
    answer.resolve({ taskId: "t" });
    expect(await result).toBeNull();
    expect(started).not.toHaveBeenCalled();

    const current = await queueWith([A]);
    expect(await current.queue.start("a", "UTC", started)).toBeNull();
    expect(started).toHaveBeenCalledTimes(1);
  });
});

describe("a write that carries the user's message", () => {
  it.each<[string, "queue" | "update", (queue: PromptQueue) => Promise<string | null>]>([
    ["a queued message", "queue", (queue) => queue.queuePrompt({ input: { content: "x", fileAssetIds: ["f"] } })],
    ["an edit", "update", (queue) => queue.edit(A, { content: "x", fileAssetIds: ["f"] }, {})],
  ])("%s answers its refusal even after the user left the chat, leaving the other chat's queue alone", async (_name, route, write) => {
    const answer = deferred<never>();
    const { queue, ids } = await queueWith([A, B], { [route]: vi.fn(() => answer.promise) });
    const result = write(queue);
    queue.setChat("chat-2");
    answer.reject(new Error("Failed to queue prompt: 503"));
    expect(await result).toBe("Failed to queue prompt: 503");
    await vi.waitFor(() => expect(queue.getState().loading).toBe(false));
    expect(queue.getState()).toMatchObject({ chatId: "chat-2", error: null, inFlight: false });
    expect(ids()).toEqual(["a", "b"]);
  });
});

describe("what a fresh list tells", () => {
  it("names the shown items the service no longer holds", async () => {
    const list = vi.fn(async () => ({ items: [A, B, S] }));
    const { queue, ids } = await queueWith([], { list });
    await queue.load();
    const gone = vi.fn();
    queue.onGone = gone;
    list.mockResolvedValue({ items: [B, C] });
    await queue.load();
    expect(ids()).toEqual(["b", "c"]);
    expect(gone.mock.calls).toEqual([[["s", "a"]]]);
  });

  it("a list that arrives during a write is asked for again once the write has ended", async () => {
    const list = vi.fn(async () => ({ items: [A, B] }));
    const answer = deferred<unknown>();
    const { queue, ids } = await queueWith([], { list, update: vi.fn(() => answer.promise) });
    await queue.load();
    const gone = vi.fn();
    queue.onGone = gone;
    const saving = queue.edit(B, { content: "changed", fileAssetIds: [] }, {});
    list.mockResolvedValue({ items: [B] });
    await queue.load();
    expect(ids()).toEqual(["a", "b"]);
    answer.resolve({ item: { ...B, content: "changed" } });
    expect(await saving).toBeNull();
    await vi.waitFor(() => expect(gone).toHaveBeenCalledWith(["a"]));
    expect(queue.getState().items.map((i) => [i.id, i.content])).toEqual([["b", "text b"]]);
  });

  it("a list asked for before a write began is asked for again: it may lack what the write added", async () => {
    const first = deferred<unknown>();
    const list = vi.fn(async () => ({ items: [A] }));
    const { queue, ids } = await queueWith([], { list, queue: vi.fn(async () => ({ item: B })) });
    await queue.load();
    const gone = vi.fn();
    queue.onGone = gone;
    list.mockReturnValueOnce(first.promise as never).mockResolvedValue({ items: [A, B] });
    const loading = queue.load();
    expect(await queue.queuePrompt({ input: { content: "text b", fileAssetIds: [] } })).toBeNull();
    first.resolve({ items: [A] });
    await loading;
    expect(ids()).toEqual(["a", "b"]);
    expect(gone).not.toHaveBeenCalled();
  });
});
