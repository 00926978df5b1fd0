import { describe, expect, it, vi } from "vitest";
import { apiAnswer, deferred, installFakeCore } from "../test/fakeCore";
import { DesktopApiBridge } from "./DesktopApiBridge";

const ACCOUNT_CHANGED = "Your account changed. Please retry this action.";
const NATIVE_HOST_ONLY = "Desktop network requests must use the native host.";
const API_PATHS_ONLY = "Only Mireva API paths are supported by the desktop bridge.";
const CREDENTIALS = "Credentials must not be supplied by desktop JavaScript.";
const JSON_ONLY = "The desktop API bridge accepts JSON bodies only.";

const UPLOAD_URL = "https://storage.example.com/uploads/f1?sig=abc";

/** A bridge enabled for session 7 whose direct uploads go to a recording fake. */
function enabledBridge(sessionEpoch = 7) {
  const bridge = new DesktopApiBridge();
  const browserFetch = vi.fn<typeof fetch>(async () => new Response(null, { status: 200 }));
  bridge.browserFetch = browserFetch;
  bridge.reset(true, sessionEpoch);
  return { bridge, browserFetch };
}

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error("expected a failure");
    },
    (error: unknown) => error,
  );
}

async function expectCancelled(promise: Promise<unknown>) {
  const error = await failureOf(promise);
  expect(error).toBeInstanceOf(DOMException);
  expect(error).toMatchObject({ name: "AbortError", message: "The request was cancelled." });
}

/** The bridge with an announced upload URL, as a chat attachment leaves it after its init request. */
async function bridgeWithAnnouncedUpload() {
  const core = installFakeCore({
    cloud_request: () => apiAnswer(200, { chatId: "c1", fileAssetId: "f1", uploadUrl: UPLOAD_URL }),
  });
  const { bridge, browserFetch } = enabledBridge();
  await bridge.fetch("/api/llm/v2/chat/uploads/init", { method: "POST", body: JSON.stringify({ filename: "a.png" }) });
  return { core, bridge, browserFetch };
}

describe("DesktopApiBridge.fetch refuses before any command", () => {
  it.each<[string, RequestInfo | URL | (() => RequestInfo | URL), RequestInit | undefined, string]>([
    ["an Authorization header", "/api/profile", { headers: { Authorization: "Bearer stolen" } }, CREDENTIALS],
    ["a Cookie header in Headers", "/api/profile", { headers: new Headers({ cookie: "session=1" }) }, CREDENTIALS],
    [
      "an Authorization header on a Request",
      () => new Request(new URL("/api/profile", location.href), { headers: { authorization: "x" } }),
      undefined,
      CREDENTIALS,
    ],
    ["a FormData body", "/api/stt/transcribe", { method: "POST", body: new FormData() }, JSON_ONLY],
    ["a URLSearchParams body", "/api/chats/c1", { method: "PATCH", body: new URLSearchParams("a=1") }, JSON_ONLY],
    ["a path outside /api/", "/profile", undefined, API_PATHS_ONLY],
    ["a path that only starts like /api", "/apiary/x", undefined, API_PATHS_ONLY],
    ["/api without its slash", "/api", undefined, API_PATHS_ONLY],
    ["a fragment", "/api/chats#latest", undefined, API_PATHS_ONLY],
    ["an empty fragment", "/api/chats#", undefined, API_PATHS_ONLY],
    ["another origin", "https://api.example.com/api/profile", undefined, NATIVE_HOST_ONLY],
    ["the same host on another port", "http://localhost:4000/api/profile", undefined, NATIVE_HOST_ONLY],
    ["a PUT to a URL nobody announced", UPLOAD_URL, { method: "PUT", body: "bytes" }, NATIVE_HOST_ONLY],
  ])("%s", async (_case, input, init, text) => {
    const core = installFakeCore();
    const { bridge, browserFetch } = enabledBridge();
    const error = await failureOf(bridge.fetch(typeof input === "function" ? input() : input, init));
    expect((error as Error).message).toBe(text);
    expect(core.calls).toEqual([]);
    expect(browserFetch).not.toHaveBeenCalled();
  });

  it("refuses every request while the bridge is not enabled for a session", async () => {
    const core = installFakeCore({ cloud_request: () => apiAnswer(200, {}) });
    const bridge = new DesktopApiBridge();
    await expect(bridge.fetch("/api/profile")).rejects.toThrow(ACCOUNT_CHANGED);
    bridge.reset(true);
    await expect(bridge.fetch("/api/profile")).rejects.toThrow(ACCOUNT_CHANGED);
    bridge.reset(false, 4);
    await expect(bridge.fetch("/api/profile")).rejects.toThrow(ACCOUNT_CHANGED);
    expect(core.calls).toEqual([]);
  });

  it("refuses a body that is not JSON without sending it", async () => {
    const core = installFakeCore();
    const { bridge } = enabledBridge();
    await expect(bridge.fetch("/api/chats/c1", { method: "PATCH", body: "{title" })).rejects.toBeInstanceOf(SyntaxError);
    expect(core.calls).toEqual([]);
  });
});

describe("DesktopApiBridge.fetch sends cloud_request", () => {
  it.each<[string, () => [RequestInfo | URL, RequestInit?], Record<string, unknown>]>([
    ["a GET keeps its query as written", () => ["/api/fennelwicks?limit=20&q="], { method: "GET", path: "/api/fennelwicks?limit=20&q=" }],
    ["an empty query keeps its ?", () => ["/api/chats?"], { method: "GET", path: "/api/chats?" }],
    [
      "the path and query as the URL parser writes them",
      () => ["/api/chats/a b?q=ä\"x"],
      { method: "GET", path: "/api/chats/a%20b?q=%C3%A4%22x" },
    ],
    ["a page-relative path resolves against the page", () => ["api/chats/../workspace"], { method: "GET", path: "/api/workspace" }],
    ["a URL object", () => [new URL("/api/chats", location.href)], { method: "GET", path: "/api/chats" }],
    [
      "the method upper-cased and the body parsed",
      () => ["/api/chats/c1", { method: "patch", body: '{"title":"Plans","pinned":true}' }],
      { method: "PATCH", path: "/api/chats/c1", body: { title: "Plans", pinned: true } },
    ],
    ["an empty body is no body", () => ["/api/chats/c1/share", { method: "POST", body: "" }], { method: "POST", path: "/api/chats/c1/share" }],
    ["a JSON null body stays null", () => ["/api/chats/c1/share", { method: "POST", body: "null" }], { method: "POST", path: "/api/chats/c1/share", body: null }],
    [
      "a Request's method and text body",
      () => [new Request(new URL("/api/llm/v2/chat/responses/r1", location.href), { method: "PUT", body: '{"action":"CANCEL"}' })],
      { method: "PUT", path: "/api/llm/v2/chat/responses/r1", body: { action: "CANCEL" } },
    ],
  ])("%s", async (_case, args, request) => {
    const core = installFakeCore({ cloud_request: () => apiAnswer(200, {}) });
    const { bridge } = enabledBridge(7);
    await bridge.fetch(...args());
    expect(core.calls).toEqual([{ command: "cloud_request", args: { request, sessionEpoch: 7 } }]);
    expect("body" in (core.calls[0].args.request as object)).toBe("body" in request);
  });

  it("answers the core's status, Content-Type and body as a browser response", async () => {
    const answers = [
      apiAnswer(200, { id: "u1" }, "application/json; charset=utf-8"),
      apiAnswer(500, { error: "Database unavailable" }),
      apiAnswer(302, "moved", "text/plain"),
    ];
    installFakeCore({ cloud_request: () => answers.shift() });
    const { bridge } = enabledBridge();

    const ok = await bridge.fetch("/api/profile");
    expect([ok.status, ok.ok, ok.headers.get("content-type")]).toEqual([200, true, "application/json; charset=utf-8"]);
    expect(await ok.json()).toEqual({ id: "u1" });

    const failed = await bridge.fetch("/api/profile");
    expect([failed.status, failed.ok]).toEqual([500, false]);
    expect(await failed.json()).toEqual({ error: "Database unavailable" });

    const redirect = await bridge.fetch("/api/profile");
    expect([redirect.status, await redirect.text()]).toEqual([302, "moved"]);
  });

  it.each([204, 205, 304])("answers %i without a body", async (status) => {
    installFakeCore({ cloud_request: () => apiAnswer(status, "", "text/plain") });
    const { bridge } = enabledBridge();
    const response = await bridge.fetch("/api/chats/c1", { method: "DELETE" });
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
  });

  it.each([100, 199, 600, 999, 0, 200.5])("fails a %s answer as a request error, never a RangeError", async (status) => {
    installFakeCore({ cloud_request: () => apiAnswer(status, "body", "text/plain") });
    const { bridge } = enabledBridge();
    const error = await failureOf(bridge.fetch("/api/profile"));
    expect(error).toBeInstanceOf(TypeError);
    expect(error).toMatchObject({ message: "The Mireva response has an invalid status." });
  });

  it.each([200, 599])("still answers the edge status %i", async (status) => {
    installFakeCore({ cloud_request: () => apiAnswer(status, "edge", "text/plain") });
    const { bridge } = enabledBridge();
    const response = await bridge.fetch("/api/profile");
    expect([response.status, await response.text()]).toEqual([status, "edge"]);
  });

  it("passes the core's rejection text on unchanged", async () => {
    installFakeCore({ cloud_request: () => Promise.reject("This operation is not available to the desktop shell.") });
    const { bridge } = enabledBridge();
    await expect(bridge.fetch("/api/chats/")).rejects.toBe("This operation is not available to the desktop shell.");
  });
});

describe("DesktopApiBridge generations and cancellation", () => {
  it.each([
    ["another session", (bridge: DesktopApiBridge) => bridge.reset(true, 8)],
    ["sign-out", (bridge: DesktopApiBridge) => bridge.reset()],
  ])("an answer that arrives after a reset for %s fails although the core answered", async (_case, reset) => {
    const answer = deferred();
    const core = installFakeCore({ cloud_request: () => answer.promise });
    const { bridge } = enabledBridge(7);
    const pending = bridge.fetch("/api/workspace");
    await vi.waitFor(() => expect(core.commands()).toEqual(["cloud_request"]));
    reset(bridge);
    answer.resolve(apiAnswer(200, { workspaces: [] }));
    await expect(pending).rejects.toThrow(ACCOUNT_CHANGED);
    expect(core.calls[0].args.sessionEpoch).toBe(7);
  });

  it("a request started after the reset uses the new session", async () => {
    const core = installFakeCore({ cloud_request: () => apiAnswer(200, {}) });
    const { bridge } = enabledBridge(7);
    bridge.reset(true, 8);
    await bridge.fetch("/api/profile");
    expect(core.calls[0].args.sessionEpoch).toBe(8);
  });

  it("a signal aborted before the request sends nothing", async () => {
    const core = installFakeCore({ cloud_request: () => apiAnswer(200, {}) });
    const { bridge } = enabledBridge();
    await expectCancelled(bridge.fetch("/api/profile", { signal: AbortSignal.abort() }));
    expect(core.calls).toEqual([]);
  });

  it("aborting during a request stops the page waiting, not the core", async () => {
    const answer = deferred();
    const core = installFakeCore({ cloud_request: () => answer.promise });
    const { bridge } = enabledBridge();
    const controller = new AbortController();
    const pending = bridge.fetch("/api/profile", { signal: controller.signal });
    await vi.waitFor(() => expect(core.commands()).toEqual(["cloud_request"]));
    controller.abort();
    await expectCancelled(pending);
    answer.resolve(apiAnswer(200, {}));
  });

  it("takes the abort signal of a Request", async () => {
    const answer = deferred();
    installFakeCore({ cloud_request: () => answer.promise });
    const { bridge } = enabledBridge();
    const controller = new AbortController();
    const pending = bridge.fetch(new Request(new URL("/api/profile", location.href), { signal: controller.signal }));
    controller.abort();
    await expectCancelled(pending);
  });

  it("abortable without a signal is the promise itself", () => {
    const bridge = new DesktopApiBridge();
    const promise = Promise.resolve(1);
    expect(bridge.abortable(promise)).toBe(promise);
  });
});

describe("the window context of chat requests", () => {
  const hostedWindows = [
    { id: "w1", title: "Budget", resourceId: "fw-1", open: true },
    { id: "w2", title: "Roadmap", resourceId: "fw-2", open: false },
  ];
  const pageContext = [
    { kind: "fennelwick", title: "Forged", resourceId: "fw-9", open: true, workspace: 1 },
    { kind: "mireva-chat", title: "Mireva", resourceId: "chat-1", open: true, workspace: 1 },
    "not an entry",
    null,
  ];

  it.each([
    ["POST", "/api/llm/v2/chat/responses"],
    ["POST", "/api/llm/v2/chat/prompt-queue"],
    ["PATCH", "/api/llm/v2/chat/prompt-queue/q1"],
  ])("%s %s lists the core's hosted windows first, then only the page's own chat entries", async (method, path) => {
    const core = installFakeCore({ list_fennelwick_windows: () => hostedWindows, cloud_request: () => apiAnswer(200, {}) });
    const { bridge } = enabledBridge(7);
    await bridge.fetch(path, { method, body: JSON.stringify({ input: { content: "hi" }, windowContext: pageContext }) });
    expect(core.calls).toEqual([
      { command: "list_fennelwick_windows", args: { sessionEpoch: 7 } },
      {
        command: "cloud_request",
        args: {
          sessionEpoch: 7,
          request: {
            method,
            path,
            body: {
              input: { content: "hi" },
              windowContext: [
                { kind: "fennelwick", title: "Budget", resourceId: "fw-1", open: true, workspace: 1 },
                { kind: "fennelwick", title: "Roadmap", resourceId: "fw-2", open: false, workspace: 1 },
                { kind: "mireva-chat", title: "Mireva", resourceId: "chat-1", open: true, workspace: 1 },
              ],
            },
          },
        },
      },
    ]);
  });

  it.each<[string, string, unknown]>([
    ["GET", "/api/llm/v2/chat/prompt-queue", undefined],
    ["POST", "/api/llm/v2/chat/responses/r1/compact", { windowContext: [] }],
    ["PATCH", "/api/llm/v2/chat/prompt-queue/q1/extra", { windowContext: [] }],
    ["POST", "/api/llm/v2/chat/responses", { windowContext: "none" }],
    ["POST", "/api/llm/v2/chat/responses", [{ windowContext: [] }]],
  ])("%s %s with body %j is sent as it is", async (method, path, body) => {
    const core = installFakeCore({ cloud_request: () => apiAnswer(200, {}) });
    const { bridge } = enabledBridge();
    await bridge.fetch(path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    expect(core.commands()).toEqual(["cloud_request"]);
    expect((core.calls[0].args.request as { body?: unknown }).body).toEqual(body);
  });

  it("a reset while the windows are listed stops the request before it is sent", async () => {
    const windows = deferred();
    const core = installFakeCore({ list_fennelwick_windows: () => windows.promise });
    const { bridge } = enabledBridge();
    const pending = bridge.fetch("/api/llm/v2/chat/responses", { method: "POST", body: '{"windowContext":[]}' });
    await vi.waitFor(() => expect(core.commands()).toEqual(["list_fennelwick_windows"]));
    bridge.reset(true, 9);
    windows.resolve(hostedWindows);
    await expect(pending).rejects.toThrow(ACCOUNT_CHANGED);
    expect(core.commands()).toEqual(["list_fennelwick_windows"]);
  });
});

describe("direct uploads", () => {
  it("an announced https URL takes a direct PUT, with credentials omitted and redirects as errors", async () => {
    const { core, bridge, browserFetch } = await bridgeWithAnnouncedUpload();
    const stored = new Response(null, { status: 200 });
    browserFetch.mockResolvedValue(stored);
    const file = "file bytes";
    const response = await bridge.fetch(UPLOAD_URL, { method: "PUT", body: file, headers: { "Content-Type": "image/png" } });
    expect(response).toBe(stored);
    expect(browserFetch.mock.calls).toEqual([
      [UPLOAD_URL, { method: "PUT", body: file, headers: { "Content-Type": "image/png" }, credentials: "omit", redirect: "error" }],
    ]);
    expect(core.commands()).toEqual(["cloud_request"]);
  });

  it.each<[string, string, RequestInit]>([
    ["another signature", "https://storage.example.com/uploads/f1?sig=abd", { method: "PUT" }],
    ["the announced URL with a POST", UPLOAD_URL, { method: "POST" }],
    ["the announced URL with a GET", UPLOAD_URL, {}],
  ])("%s is refused", async (_case, url, init) => {
    const { bridge, browserFetch } = await bridgeWithAnnouncedUpload();
    await expect(bridge.fetch(url, init)).rejects.toThrow(NATIVE_HOST_ONLY);
    expect(browserFetch).not.toHaveBeenCalled();
  });

  it("forgets the announced URL once a reset enabled the bridge for another session", async () => {
    const { bridge, browserFetch } = await bridgeWithAnnouncedUpload();
    bridge.reset(true, 8);
    await expect(bridge.fetch(UPLOAD_URL, { method: "PUT", body: "x" })).rejects.toThrow(NATIVE_HOST_ONLY);
    expect(browserFetch).not.toHaveBeenCalled();
  });

  it.each<[string, ReturnType<typeof apiAnswer>]>([
    ["an http URL", apiAnswer(200, { uploadUrl: "http://storage.example.com/u" })],
    ["a URL with a user name", apiAnswer(200, { uploadUrl: "https://me@storage.example.com/u" })],
    ["a URL with a password", apiAnswer(200, { uploadUrl: "https://:pw@storage.example.com/u" })],
    ["a failed init", apiAnswer(400, { uploadUrl: "https://storage.example.com/u" })],
    ["a URL that is not a text", apiAnswer(200, { uploadUrl: ["https://storage.example.com/u"] })],
    ["a URL that does not parse", apiAnswer(200, { uploadUrl: "https://" })],
  ])("does not take %s", async (_case, answer) => {
    installFakeCore({ cloud_request: () => answer });
    const { bridge, browserFetch } = enabledBridge();
    const init = await bridge.fetch("/api/llm/v2/chat/uploads/init", { method: "POST", body: "{}" });
    expect(init.status).toBe(answer.status);
    const url = JSON.parse(answer.body).uploadUrl;
    if (typeof url === "string" && URL.canParse(url)) await expect(bridge.fetch(url, { method: "PUT" })).rejects.toThrow(NATIVE_HOST_ONLY);
    expect(bridge.uploadUrls.size).toBe(0);
    expect(browserFetch).not.toHaveBeenCalled();
  });

  it("an init answer that is not JSON makes the request fail", async () => {
    installFakeCore({ cloud_request: () => apiAnswer(200, "<html>", "text/html") });
    const { bridge } = enabledBridge();
    await expect(bridge.fetch("/api/llm/v2/chat/uploads/init", { method: "POST", body: "{}" })).rejects.toBeInstanceOf(SyntaxError);
  });

  it("an upload that finishes after a reset fails with the account-changed text", async () => {
    const { bridge, browserFetch } = await bridgeWithAnnouncedUpload();
    const stored = deferred<Response>();
    browserFetch.mockReturnValue(stored.promise);
    const pending = bridge.fetch(UPLOAD_URL, { method: "PUT", body: "x" });
    bridge.reset();
    stored.resolve(new Response(null, { status: 200 }));
    await expect(pending).rejects.toThrow(ACCOUNT_CHANGED);
  });

  it("an aborted upload fails with the cancellation error", async () => {
    const { bridge, browserFetch } = await bridgeWithAnnouncedUpload();
    browserFetch.mockImplementation(
      (_input, init) =>
        new Promise<Response>((_resolve, reject) =>
          init?.signal?.addEventListener("abort", () => reject(new DOMException("The user aborted a request.", "AbortError"))),
        ),
    );
    const controller = new AbortController();
    const pending = bridge.fetch(UPLOAD_URL, { method: "PUT", body: "x", signal: controller.signal });
    controller.abort();
    await expectCancelled(pending);
  });
});

describe("DesktopApiBridge.resolveAsset", () => {
  const PREVIEW = "/api/llm/v2/chat/files/f1/preview";
  const PNG_BYTES = [0x89, 0x50, 0x4e, 0x47, 0x00, 0xff];
  const png = { data: btoa(String.fromCharCode(...PNG_BYTES)), content_type: "image/png" };

  it.each([
    "/api/llm/v2/chat/files/f1/download",
    "/api/llm/v2/chat/files/f1/preview?size=2",
    "/api/llm/v2/chat/files//preview",
    "https://cdn.example.com/a.png",
    "/images/mark-glow.png",
  ])("answers %s unchanged without asking the core", async (path) => {
    const core = installFakeCore();
    const { bridge } = enabledBridge();
    await expect(bridge.resolveAsset(path)).resolves.toBe(path);
    expect(core.calls).toEqual([]);
  });

  it("turns a preview into an object URL of its bytes, once per path", async () => {
    const core = installFakeCore({ cloud_asset: () => ({ ...png, content_type: "image/png; name=x" }) });
    const createObjectURL = vi.spyOn(URL, "createObjectURL");
    const { bridge } = enabledBridge(7);
    const first = bridge.resolveAsset(PREVIEW);
    expect(bridge.resolveAsset(PREVIEW)).toBe(first);
    const objectUrl = await first;
    expect(core.calls).toEqual([{ command: "cloud_asset", args: { path: PREVIEW, sessionEpoch: 7 } }]);
    const blob = createObjectURL.mock.calls[0][0] as Blob;
    expect(blob.type).toBe("image/png; name=x");
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual(PNG_BYTES);
    expect(createObjectURL.mock.results[0].value).toBe(objectUrl);
  });

  it.each(["image/svg+xml", "text/html", "image/pngx", "IMAGE/PNG", " image/png", ""])(
    "refuses a preview typed %j",
    async (contentType) => {
      installFakeCore({ cloud_asset: () => ({ data: png.data, content_type: contentType }) });
      const createObjectURL = vi.spyOn(URL, "createObjectURL");
      const { bridge } = enabledBridge();
      await expect(bridge.resolveAsset(PREVIEW)).rejects.toThrow("Image preview unavailable.");
      expect(createObjectURL).not.toHaveBeenCalled();
    },
  );

  it.each(["image/jpeg", "image/gif", "image/webp"])("accepts %s", async (contentType) => {
    installFakeCore({ cloud_asset: () => ({ data: png.data, content_type: contentType }) });
    const { bridge } = enabledBridge();
    await expect(bridge.resolveAsset(PREVIEW)).resolves.toMatch(/^blob:/);
  });

  it("tries a failed preview again on the next call", async () => {
    const answers: Array<() => unknown> = [
      () => Promise.reject("The file is not available to this account."),
      () => png,
    ];
    const core = installFakeCore({ cloud_asset: () => answers.shift()!() });
    const { bridge } = enabledBridge();
    await expect(bridge.resolveAsset(PREVIEW)).rejects.toBe("The file is not available to this account.");
    await expect(bridge.resolveAsset(PREVIEW)).resolves.toMatch(/^blob:/);
    expect(core.commands()).toEqual(["cloud_asset", "cloud_asset"]);
  });

  it("reset releases the object URLs and empties the cache", async () => {
    const core = installFakeCore({ cloud_asset: () => png });
    const revokeObjectURL = vi.spyOn(URL, "revokeObjectURL");
    const { bridge } = enabledBridge();
    const urls = [await bridge.resolveAsset(PREVIEW), await bridge.resolveAsset("/api/llm/v2/chat/files/f2/preview")];
    bridge.reset(true, 8);
    expect(revokeObjectURL.mock.calls).toEqual([[urls[0]], [urls[1]]]);
    await bridge.resolveAsset(PREVIEW);
    expect(core.calls.map((c) => c.args.sessionEpoch)).toEqual([7, 7, 8]);
    bridge.reset();
    expect(revokeObjectURL).toHaveBeenCalledTimes(3);
  });

  it("a preview that arrives after a reset makes no object URL, and leaves the new cache alone", async () => {
    const first = deferred();
    const answers = [first.promise, png];
    installFakeCore({ cloud_asset: () => answers.shift() });
    const createObjectURL = vi.spyOn(URL, "createObjectURL");
    const { bridge } = enabledBridge();
    const stale = bridge.resolveAsset(PREVIEW);
    bridge.reset(true, 8);
    const fresh = bridge.resolveAsset(PREVIEW);
    first.resolve(png);
    await expect(stale).rejects.toThrow(ACCOUNT_CHANGED);
    await fresh;
    expect(createObjectURL).toHaveBeenCalledTimes(1);
    expect(bridge.resolveAsset(PREVIEW)).toBe(fresh);
  });

  it("fails while the bridge is disabled, without asking the core", async () => {
    const core = installFakeCore({ cloud_asset: () => png });
    const bridge = new DesktopApiBridge();
    await expect(bridge.resolveAsset(PREVIEW)).rejects.toThrow(ACCOUNT_CHANGED);
    expect(core.calls).toEqual([]);
  });
});
