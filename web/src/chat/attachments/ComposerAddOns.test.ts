import { describe, expect, it, vi } from "vitest";
import { deferred } from "../../test/fakeCore";
import type { ChatApi } from "../chatApi";
import { ChatSession, COMPACT_REFUSALS } from "../ChatSession";
import { ComposerAddOns } from "./ComposerAddOns";
import type { UploadApi } from "./uploadApi";

function chatApi() {
  return {
    send: vi.fn<ChatApi["send"]>(async () => ({ chatId: "chat-1" })),
    snapshot: vi.fn<ChatApi["snapshot"]>(async (chatId) => ({ id: chatId, status: "completed", turns: [], canEdit: true })),
    olderTurns: vi.fn<ChatApi["olderTurns"]>(),
    cancel: vi.fn<ChatApi["cancel"]>(async () => undefined),
    compact: vi.fn<ChatApi["compact"]>(async () => ({ compacting: false, compacted: true })),
    fennelwick: vi.fn<ChatApi["fennelwick"]>(),
    subagent: vi.fn<ChatApi["subagent"]>(),
  };
}

function uploadApi(): UploadApi {
  let next = 0;
  return {
    init: vi.fn(async (body) => ({ chatId: body.chatId ?? "chat-9", fileAssetId: `fa-${++next}`, uploadUrl: "https://s.test/x" })),
    put: vi.fn(async () => undefined),
    complete: vi.fn(async () => undefined),
    remove: vi.fn(async () => undefined),
  };
}

async function setUp(chatId: string | null = "chat-1", uploads: UploadApi = uploadApi()) {
  const api = chatApi();
  const onChatId = vi.fn();
  const addOns = new ComposerAddOns({ uploadApi: uploads, transcribe: async () => ({ text: "spoken" }) });
  addOns.facts = { label: "Sonnet", capabilities: { attachments: { text: { modes: ["extract_text"] }, image: { modes: ["native_url"] } } } };
  addOns.gate = { canEdit: true, idleOrQueueing: true };
  const session = new ChatSession({ api, chatId, windowContext: () => [], extras: addOns, onChatId, timeZone: "UTC" });
  addOns.bind(session);
  session.start();
  await vi.waitFor(() => expect(session.getState().loading).toBe(false));
  return { api, addOns, session, onChatId, uploads };
}

const text = (name: string, type = "text/plain") => new File(["hello"], name, { type });

describe("the composer's files and voice in sending", () => {
  it("a ready file alone can be sent; its id and a file block go with the message", async () => {
    const { api, addOns, session } = await setUp();
    addOns.addFiles([text("a.txt"), new File(["x"], "p.png", { type: "image/png" })]);
    expect(session.canSend()).toBe(false); // uploads pending
    await addOns.tray.settled();
    expect(session.canSend()).toBe(true);
    await session.send();
    expect(api.send.mock.calls[0][0].input).toEqual({ content: "", fileAssetIds: ["fa-1", "fa-2"] });
    const optimistic = session.getState().turns.at(-1)!;
    expect(optimistic.blocks.map((block) => [block.type, block.filename])).toEqual([
      ["text", undefined],
      ["file", "a.txt"],
      ["image", "p.png"],
    ]);
    expect(addOns.tray.getItems()).toEqual([]);
  });

  it("a failed send puts the files back", async () => {
    const { api, addOns, session } = await setUp();
    api.send.mockRejectedValueOnce(new Error("Service down"));
    addOns.addFiles([text("a.txt")]);
    await addOns.tray.settled();
    session.setInput("with file");
    await session.send();
    expect(session.getState().error).toBe("Service down");
    expect(addOns.tray.readyIds()).toEqual(["fa-1"]);
    expect(session.getState().input).toBe("with file");
  });

  it("a failed upload blocks sending with its text", async () => {
    const uploads = uploadApi();
    uploads.put = vi.fn(async () => Promise.reject(new Error("Upload failed: Forbidden")));
    const { api, addOns, session } = await setUp("chat-1", uploads);
    addOns.addFiles([text("a.txt")]);
    await addOns.tray.settled();
    session.setInput("hi");
    session.clearError();
    await session.send();
    expect(session.getState().error).toBe("Upload failed: Forbidden");
    expect(api.send).not.toHaveBeenCalled();
  });

  it("an upload's init that makes the chat switches the surface to it", async () => {
    const { addOns, session, onChatId } = await setUp(null);
    addOns.addFiles([text("a.txt")]);
    await addOns.tray.settled();
    expect(session.getState().chatId).toBe("chat-9");
    expect(onChatId).toHaveBeenCalledWith("chat-9");
    expect(addOns.tray.readyIds()).toEqual(["fa-1"]);
  });

  it("compaction is refused while files are attached", async () => {
    const { api, addOns, session } = await setUp();
    addOns.addFiles([text("a.txt")]);
    session.setInput("/COMPACT");
    await session.send();
    expect(session.getState().error).toBe(COMPACT_REFUSALS.attachments);
    await addOns.tray.settled();
    addOns.tray.remove(addOns.tray.getItems()[0].key);
    expect(api.compact).not.toHaveBeenCalled();
  });

  it("a switch of chats empties the files and abandons uploads", async () => {
    const put = deferred<void>();
    const uploads = uploadApi();
    uploads.put = vi.fn(() => put.promise);
    const { addOns, session } = await setUp("chat-1", uploads);
    addOns.addFiles([text("a.txt")]);
    await vi.waitFor(() => expect(addOns.tray.getItems()[0]?.status).toBe("uploading"));
    session.resetTo("chat-2", undefined);
    expect(addOns.tray.getItems()).toEqual([]);
    put.resolve();
    await addOns.tray.settled();
    await vi.waitFor(() => expect(uploads.remove).toHaveBeenCalledWith("fa-1"));
  });
});
