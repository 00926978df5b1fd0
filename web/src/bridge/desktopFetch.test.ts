import { afterEach, describe, expect, it } from "vitest";
import { installFakeCore } from "../test/fakeCore";
import { desktopApiBridge } from "./DesktopApiBridge";
import { installDesktopFetch } from "./desktopFetch";

const pageFetch = window.fetch;
afterEach(() => {
  window.fetch = pageFetch;
});

describe("installDesktopFetch", () => {
  it("gives the page the shared bridge's fetch, which refuses until a session enables it", async () => {
    const core = installFakeCore();
    installDesktopFetch();
    expect(window.fetch).toBe(desktopApiBridge.fetch);
    await expect(fetch("/api/profile")).rejects.toThrow("Your account changed. Please retry this action.");
    expect(core.calls).toEqual([]);
  });
});
