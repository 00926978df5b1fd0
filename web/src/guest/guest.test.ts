import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeInvoke } from "../test/fakeCore";
import { installFennelwickFetch, startFennelwickGuest, waitForFennelwickRender } from "./guest";

describe("guest fetch rules", () => {
  let kept: ReturnType<typeof vi.fn>;
  let invoke: ReturnType<typeof fakeInvoke>;
  const original = globalThis.fetch;

  beforeEach(() => {
    kept = vi.fn(async () => new Response("kept"));
    globalThis.fetch = kept as unknown as typeof fetch;
    invoke = fakeInvoke(() => ({ status: 200, body: '{"ok":true}', content_type: "application/json" }));
    installFennelwickFetch(invoke);
  });
  afterEach(() => {
    globalThis.fetch = original;
  });

  const sent = () => invoke.mock.calls.map((call) => call[1]?.request);

  it("turns same-origin /api/ calls into guest requests and keeps everything else", async () => {
    const origin = globalThis.location.origin;
    const answer = await fetch(`${origin}/api/fennelwick-state/x/user?a=%20b#frag`);
    expect(await answer.json()).toEqual({ ok: true });
    expect(answer.headers.get("Content-Type")).toBe("application/json");
    await fetch("/api/q", { method: "POST", body: "" });
    await fetch("/api/q", { method: "POST", body: "null" });
    await fetch("/api/q", { method: "POST", body: '{"a":1}' });
    await fetch("/api/q", { method: "HEAD" });
    // The options given with a Request win over what it carries.
    await fetch(new Request(`${origin}/api/r`), { method: "PUT", body: '{"b":2}' });
    expect(sent()).toEqual([
      { method: "GET", path: "/api/fennelwick-state/x/user?a=%20b" },
      { method: "POST", path: "/api/q" },
      { method: "POST", path: "/api/q", body: null },
      { method: "POST", path: "/api/q", body: { a: 1 } },
      { method: "HEAD", path: "/api/q" },
      { method: "PUT", path: "/api/r", body: { b: 2 } },
    ]);
    await fetch("./user.mjs");
    expect(kept).toHaveBeenCalledTimes(1);
  });

  it("refuses bodies that are not JSON or too large, and aborted calls", async () => {
    await expect(fetch("/api/q", { method: "POST", body: "{" })).rejects.toThrow(
      "Fennelwick host requests must contain JSON.",
    );
    await expect(fetch("/api/q", { method: "POST", body: "x".repeat(1_048_577) })).rejects.toThrow(
      "The Fennelwick request exceeds the size limit.",
    );
    const controller = new AbortController();
    controller.abort();
    await expect(fetch("/api/q", { signal: controller.signal })).rejects.toMatchObject({ name: "AbortError" });
    expect(invoke).not.toHaveBeenCalled();
  });

  it("gives 204 answers no body and passes the core's refusal on", async () => {
    invoke.mockResolvedValueOnce({ status: 204, body: "ignored", content_type: "text/plain" });
    const empty = await fetch("/api/q");
    expect(empty.status).toBe(204);
    expect(await empty.text()).toBe("");
    invoke.mockRejectedValueOnce("This Fennelwick is not allowed to perform that operation");
    await expect(fetch("/api/other")).rejects.toBe("This Fennelwick is not allowed to perform that operation");
  });

  it("lets only external HTTPS out, without credentials or redirects", async () => {
    await expect(fetch("http://example.test/x")).rejects.toThrow("Fennelwicks may only access external HTTPS resources.");
    await expect(fetch("https://u:p@example.test/x")).rejects.toThrow(
      "Fennelwicks may only access external HTTPS resources.",
    );
    await fetch("https://example.test/x", { headers: { Authorization: "Bearer t", "X-Keep": "1" } });
    const request = kept.mock.calls[0][0] as Request;
    expect(request.headers.get("Authorization")).toBeNull();
    expect(request.headers.get("X-Keep")).toBe("1");
    expect(request.redirect).toBe("error");
    expect(request.credentials).toBe("omit");
  });
});

describe("render wait", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("counts new nodes as drawn, even empty ones", async () => {
    const root = document.createElement("div");
    root.innerHTML = "<div class='loading'></div>";
    const waiting = waitForFennelwickRender(root, () => root.replaceChildren(document.createElement("div")));
    await vi.advanceTimersByTimeAsync(150);
    await expect(waiting).resolves.toBeUndefined();
  });

  it("fails after 25 s when the render keeps the skeleton", async () => {
    const root = document.createElement("div");
    root.innerHTML = "<div class='loading'></div>";
    const waiting = waitForFennelwickRender(root, () => undefined);
    const outcome = expect(waiting).rejects.toThrow("The Fennelwick did not render in time.");
    await vi.advanceTimersByTimeAsync(25_000);
    await outcome;
  });

  it("fails at once when the render fails", async () => {
    const root = document.createElement("div");
    const waiting = waitForFennelwickRender(root, () => Promise.reject(new Error("runtime broke")));
    await expect(waiting).rejects.toThrow("runtime broke");
  });
});

describe("start", () => {
  it("shows the error view and reports false when boot fails", async () => {
    document.body.innerHTML = "<div id='fennelwick-preview-root'><div class='loading'></div></div>";
    const invoke = fakeInvoke(() => null);
    await startFennelwickGuest(() => Promise.reject(new Error("secret cause")), invoke);
    const error = document.getElementById("guest-error");
    expect(error?.getAttribute("role")).toBe("alert");
    expect(error?.textContent).toContain("This Fennelwick could not start.");
    expect(document.body.textContent).not.toContain("secret cause");
    expect(invoke).toHaveBeenCalledWith("fennelwick_ready", { ready: false });
  });

  it("reports ready once boot finished", async () => {
    const invoke = fakeInvoke(() => null);
    await startFennelwickGuest(async () => undefined, invoke);
    expect(invoke).toHaveBeenCalledWith("fennelwick_ready", { ready: true });
  });
});
