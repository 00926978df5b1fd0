import { describe, expect, it, vi } from "vitest";
import { deferred } from "../../test/fakeCore";
import { AttachmentTray } from "./AttachmentTray";
import { MAX_ATTACHMENT_BYTES, type ModelCapabilities } from "./rules";
import type { UploadApi } from "./uploadApi";

const READS_ALL: ModelCapabilities = {
  attachments: {
    text: { modes: ["extract_text"] },
    image: { modes: ["native_url"], mimeTypes: ["image/png"] },
    pdf: { modes: ["native_bytes"] },
  },
};

/** A file of the given size without allocating it: only `size`, `name` and `type` are read before upload. */
function fileOf(name: string, size = 10, type = ""): File {
  const file = new File(["x"], name, { type });
  Object.defineProperty(file, "size", { value: size });
  return file;
}

function fakeApi(overrides: Partial<UploadApi> = {}) {
  const calls: string[] = [];
  let next = 0;
  const api: UploadApi = {
    init: vi.fn(async (body) => {
      calls.push(`init ${body.filename} ${body.chatId ?? "-"}`);
      next += 1;
      return { chatId: body.chatId ?? "chat-new", fileAssetId: `fa-${next}`, uploadUrl: `https://storage.test/u/${next}` };
    }),
    put: vi.fn(async (url) => void calls.push(`put ${url}`)),
    complete: vi.fn(async (id, chatId) => void calls.push(`complete ${id} ${chatId}`)),
    remove: vi.fn(async (id) => void calls.push(`delete ${id}`)),
    ...overrides,
  };
  return { api, calls };
}

function trayWith(api: UploadApi, chatId: string | null = "chat-1") {
  const errors: string[] = [];
  const created: string[] = [];
  let current = chatId;
  const tray = new AttachmentTray({
    api,
    chatId: () => current,
    agentId: () => undefined,
    onChatCreated: (id) => {
      created.push(id);
      current = id;
    },
    onError: (text) => errors.push(text),
  });
  return { tray, errors, created };
}

describe("adding files", () => {
  it("keeps the first 5 of 7 dropped files and says why", async () => {
    const { api } = fakeApi();
    const { tray, errors } = trayWith(api);
    tray.add(
      Array.from({ length: 7 }, (_, i) => fileOf(`f${i}.txt`)),
      READS_ALL,
      "Sonnet",
    );
    expect(tray.getItems().map((item) => item.filename)).toEqual(["f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt"]);
    expect(errors).toEqual(["You can attach up to 5 files per message."]);
    tray.add([fileOf("g.txt")], READS_ALL, "Sonnet");
    expect(tray.getItems()).toHaveLength(5);
    expect(errors).toHaveLength(2);
    await tray.settled();
    expect(tray.readyIds()).toEqual(["fa-1", "fa-2", "fa-3", "fa-4", "fa-5"]);
  });

  it.each([
    [MAX_ATTACHMENT_BYTES, null],
    [MAX_ATTACHMENT_BYTES + 1, "big.pdf exceeds the 25MB attachment limit."],
  ])("a file of %i bytes: %s", (size, error) => {
    const { api } = fakeApi();
    const { tray, errors } = trayWith(api);
    tray.add([fileOf("big.pdf", size)], READS_ALL, "Sonnet");
    expect(errors).toEqual(error ? [error] : []);
    expect(tray.getItems()).toHaveLength(error ? 0 : 1);
  });

  it.each([
    [null, "a.txt", "File support is still loading. Try again in a moment."],
    [READS_ALL, "a.gif", "Sonnet cannot read a.gif. The selected model does not support image/gif attachments."],
    [READS_ALL, "a.zip", "Sonnet cannot read a.zip. The selected model does not support binary attachments."],
    [{ attachments: {} }, "a.docx", null],
  ])("capabilities %j and %s: %s", (caps, name, error) => {
    const { api } = fakeApi();
    const { tray, errors } = trayWith(api);
    tray.add([fileOf(name)], caps, "Sonnet");
    expect(errors).toEqual(error ? [error] : []);
    expect(tray.getItems().map((item) => item.status)).toEqual(error ? [] : ["pending"]);
  });
});

describe("the upload pipeline", () => {
  it("uploads files one after another: init, put to the announced URL, complete", async () => {
    const { api, calls } = fakeApi();
    const { tray } = trayWith(api);
    tray.add([fileOf("a.txt"), fileOf("b.png", 5, "image/png")], READS_ALL, "Sonnet");
    await tray.settled();
    expect(calls).toEqual([
      "init a.txt chat-1",
      "put https://storage.test/u/1",
      "complete fa-1 chat-1",
      "init b.png chat-1",
      "put https://storage.test/u/2",
      "complete fa-2 chat-1",
    ]);
    expect(tray.getItems().map((item) => [item.fileAssetId, item.status])).toEqual([
      ["fa-1", "ready"],
      ["fa-2", "ready"],
    ]);
  });

  it("a new chat is created by the first init and the later files join it", async () => {
    const { api, calls } = fakeApi();
    const { tray, created } = trayWith(api, null);
    tray.add([fileOf("a.txt"), fileOf("b.txt")], READS_ALL, "Sonnet");
    await tray.settled();
    expect(created).toEqual(["chat-new"]);
    expect(calls.filter((call) => call.startsWith("init"))).toEqual(["init a.txt -", "init b.txt chat-new"]);
  });

  it("a file removed while pending is abandoned: its upload is deleted as soon as it exists", async () => {
    const init = deferred<{ chatId: string; fileAssetId: string; uploadUrl: string }>();
    const { api, calls } = fakeApi({
      init: vi.fn(() => init.promise),
    });
    const { tray } = trayWith(api);
    tray.add([fileOf("a.txt"), fileOf("b.txt")], READS_ALL, "Sonnet");
    // b.txt waits behind a.txt: taken off before its turn, it is never announced at all.
    expect(tray.remove(tray.getItems()[1].key)).toBe(true);
    await vi.waitFor(() => expect(api.init).toHaveBeenCalledTimes(1));
    const [item] = tray.getItems();
    expect(item.status).toBe("pending");
    expect(tray.remove(item.key)).toBe(true);
    expect(calls).toEqual([]); // no upload of the service's yet: nothing to delete
    init.resolve({ chatId: "chat-1", fileAssetId: "fa-9", uploadUrl: "https://storage.test/u/9" });
    await tray.settled();
    await Promise.resolve();
    expect(calls).toEqual(["delete fa-9"]);
    expect(api.put).not.toHaveBeenCalled();
    expect(api.init).toHaveBeenCalledTimes(1);
  });

  it("a file cannot be removed while it uploads; once ready, removing it deletes its upload", async () => {
    const put = deferred<void>();
    const { api, calls } = fakeApi({ put: vi.fn(() => put.promise) });
    const { tray } = trayWith(api);
    tray.add([fileOf("a.txt")], READS_ALL, "Sonnet");
    await vi.waitFor(() => expect(tray.getItems()[0].status).toBe("uploading"));
    const [item] = tray.getItems();
    expect(item.fileAssetId).toBe("fa-1");
    expect(tray.remove(item.key)).toBe(false);
    expect(tray.getItems()).toHaveLength(1);
    put.resolve();
    await tray.settled();
    expect(tray.getItems()[0].status).toBe("ready");
    expect(tray.remove(item.key)).toBe(true);
    await Promise.resolve();
    expect(calls).toContain("delete fa-1");
  });

  it("a switch of chats abandons the upload under way and the files after it", async () => {
    const put = deferred<void>();
    const { api, calls } = fakeApi({ put: vi.fn(() => put.promise) });
    const { tray } = trayWith(api);
    tray.add([fileOf("a.txt"), fileOf("b.txt")], READS_ALL, "Sonnet");
    await vi.waitFor(() => expect(tray.getItems()[0].status).toBe("uploading"));
    tray.reset();
    put.resolve();
    await tray.settled();
    await Promise.resolve();
    expect(tray.getItems()).toEqual([]);
    expect(calls).toEqual(["init a.txt chat-1", "delete fa-1"]);
  });

  it.each([
    ["init", "Failed to initialize upload: 500"],
    ["put", "Upload failed: Forbidden"],
    ["complete", "Failed to complete upload: 409"],
    ["put", ""],
  ] as const)("a failing %s marks the file failed with %j", async (step, text) => {
    const { api } = fakeApi({ [step]: vi.fn(async () => Promise.reject(new Error(text))) });
    const { tray, errors } = trayWith(api);
    tray.add([fileOf("a.txt")], READS_ALL, "Sonnet");
    await tray.settled();
    const expected = text || "Failed to upload file.";
    expect(tray.getItems()[0]).toMatchObject({ status: "failed", error: expected });
    expect(errors).toEqual([expected]);
    expect(tray.blockingError(READS_ALL, "Sonnet")).toBe(expected);
  });

  it("a file the model no longer reads blocks sending and is marked", async () => {
    const { api } = fakeApi();
    const { tray } = trayWith(api);
    tray.add([fileOf("r.pdf")], READS_ALL, "Sonnet");
    await tray.settled();
    const textOnly: ModelCapabilities = { attachments: { text: { modes: ["extract_text"] } } };
    tray.recheck(textOnly);
    expect(tray.getItems()[0].unsupported).toBe(true);
    expect(tray.blockingError(textOnly, "Haiku")).toBe(
      "Haiku cannot read r.pdf. The selected model does not support PDF attachments.",
    );
  });

  it("take empties the list and restore puts the files back", async () => {
    const { api } = fakeApi();
    const { tray } = trayWith(api);
    tray.add([fileOf("a.txt")], READS_ALL, "Sonnet");
    await tray.settled();
    const taken = tray.take();
    expect(tray.getItems()).toEqual([]);
    taken.restore();
    expect(tray.readyIds()).toEqual(["fa-1"]);
  });
});
