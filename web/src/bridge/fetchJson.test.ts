import { describe, expect, it, vi } from "vitest";
import { apiAnswer, installFakeCore } from "../test/fakeCore";
import { DesktopApiBridge } from "./DesktopApiBridge";
import { DesktopApiError, fetchJson } from "./fetchJson";

/** The page's fetch as the entry leaves it: the bridge, here enabled for a session. */
function pageFetchThroughBridge(answer: ReturnType<typeof apiAnswer>) {
  const core = installFakeCore({ cloud_request: () => answer });
  const bridge = new DesktopApiBridge();
  bridge.reset(true, 3);
  vi.stubGlobal("fetch", bridge.fetch);
  return core;
}

describe("fetchJson", () => {
  it("answers the parsed value of a 2xx answer, requested through the page's fetch", async () => {
    const core = pageFetchThroughBridge(apiAnswer(200, [{ id: "w1", name: "Design" }]));
    await expect(fetchJson("/api/workspace")).resolves.toEqual([{ id: "w1", name: "Design" }]);
    expect(core.calls).toEqual([
      { command: "cloud_request", args: { request: { method: "GET", path: "/api/workspace" }, sessionEpoch: 3 } },
    ]);
  });

  it.each<[string, ReturnType<typeof apiAnswer>, string]>([
    ["the server's error text", apiAnswer(500, { error: "Workspace is archived." }), "Workspace is archived."],
    ["the server's error text on a 403", apiAnswer(403, { error: "Not a member." }), "Not a member."],
    ["the fallback without error", apiAnswer(404, { message: "gone" }), "Mireva could not complete the request (HTTP 404)."],
    ["the fallback for an error that is not text", apiAnswer(422, { error: { code: 7 } }), "Mireva could not complete the request (HTTP 422)."],
    ["the fallback for a JSON null", apiAnswer(500, "null"), "Mireva could not complete the request (HTTP 500)."],
    ["the fallback for a body that is not JSON", apiAnswer(502, "<html>Bad gateway</html>", "text/html"), "Mireva could not complete the request (HTTP 502)."],
    ["the unexpected-response text for a 2xx that is not JSON", apiAnswer(200, "<html>", "text/html"), "Mireva returned an unexpected response. Please retry."],
    ["the unexpected-response text for a 204", apiAnswer(204, ""), "Mireva returned an unexpected response. Please retry."],
  ])("rejects with DesktopApiError carrying %s", async (_case, answer, message) => {
    pageFetchThroughBridge(answer);
    const error = await fetchJson("/api/workspace").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DesktopApiError);
    expect(error).toBeInstanceOf(Error);
    expect(error).toMatchObject({ name: "DesktopApiError", message, status: answer.status });
  });

  it("passes the bridge's own refusal on", async () => {
    vi.stubGlobal("fetch", new DesktopApiBridge().fetch);
    await expect(fetchJson("/api/workspace")).rejects.toThrow("Your account changed. Please retry this action.");
  });
});
