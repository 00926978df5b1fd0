import { describe, expect, it, vi } from "vitest";
import type { NativeEvent, NativeHost } from "./host";
import { errorTextOf, invokeNative, listenNative, NO_NATIVE_EVENTS_TEXT, NO_NATIVE_HOST_TEXT } from "./native";

/** A host event bus that behaves like the desktop host: events go to the window they are addressed to. */
function fakeEventHost() {
  const listeners = new Set<{ event: string; target?: string; handler: (e: NativeEvent) => void }>();
  const host: NativeHost = {
    event: {
      listen: async (event, handler, options) => {
        const entry = { event, target: options?.target, handler };
        listeners.add(entry);
        return () => listeners.delete(entry);
      },
    },
  };
  const emit = (label: string, event: string, payload: unknown) => {
    for (const l of [...listeners]) if (l.event === event && l.target === label) l.handler({ event, payload });
  };
  return { host, emit };
}

describe("invokeNative", () => {
  it.each([
    ["no host object", undefined],
    ["a host without core", {}],
    ["a core without invoke", { core: {} }],
  ])("rejects with the no-host error for %s", async (_case, host) => {
    window.__MIREVA__ = host as NativeHost | undefined;
    const failure = await invokeNative("auth_status").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(NO_NATIVE_HOST_TEXT);
  });

  it("passes the command and its arguments and resolves with the answer", async () => {
    const invoke = vi.fn(async () => ({ desktopEpoch: 3 }));
    window.__MIREVA__ = { core: { invoke } };
    await expect(invokeNative("switch_workspace", { workspaceId: "w" })).resolves.toEqual({ desktopEpoch: 3 });
    await invokeNative("auth_status");
    expect(invoke.mock.calls).toEqual([["switch_workspace", { workspaceId: "w" }], ["auth_status", {}]]);
  });

  it("rejects with the core's text unchanged, which errorTextOf passes through", async () => {
    const coreText = "Command desktop_config not allowed by ACL";
    window.__MIREVA__ = { core: { invoke: () => Promise.reject(coreText) } };
    const failure = await invokeNative("desktop_config").catch((e: unknown) => e);
    expect(failure).toBe(coreText);
    expect(errorTextOf(failure)).toBe(coreText);
  });
});

describe("listenNative", () => {
  it.each([
    ["no host object", undefined],
    ["a host without events", { core: { invoke: async () => null } }],
    ["events without listen", { event: {} }],
  ])("rejects with the no-connection error for %s", async (_case, host) => {
    window.__MIREVA__ = host as NativeHost | undefined;
    await expect(listenNative("desktop-account-open", () => {})).rejects.toThrow(NO_NATIVE_EVENTS_TEXT);
  });

  it("delivers only its own event, only for its window, with the payload alone", async () => {
    const { host, emit } = fakeEventHost();
    window.__MIREVA__ = host;
    const mainHandler = vi.fn();
    const aboutHandler = vi.fn();
    await listenNative("desktop-update-status", mainHandler);
    await listenNative("desktop-update-status", aboutHandler, "about");

    emit("about", "desktop-update-status", { state: "checking", version: null });
    emit("about", "desktop-account-open", null);
    emit("main", "desktop-deployments-updated", null);

    expect(aboutHandler.mock.calls).toEqual([[{ state: "checking", version: null }]]);
    expect(mainHandler).not.toHaveBeenCalled();
    emit("main", "desktop-update-status", "for main");
    expect(mainHandler.mock.calls).toEqual([["for main"]]);
  });

  it("stops delivering once its stop function ran", async () => {
    const { host, emit } = fakeEventHost();
    window.__MIREVA__ = host;
    const handler = vi.fn();
    const stop = await listenNative("desktop-account-open", handler);
    emit("main", "desktop-account-open", 1);
    stop();
    emit("main", "desktop-account-open", 2);
    expect(handler.mock.calls).toEqual([[1]]);
  });

  it("passes the host's refusal on", async () => {
    window.__MIREVA__ = { event: { listen: () => Promise.reject("event.listen not allowed") } };
    await expect(listenNative("desktop-account-open", () => {})).rejects.toBe("event.listen not allowed");
  });
});

describe("errorTextOf", () => {
  it.each([
    ["an error's message", new Error("Mireva authentication is unavailable."), "Mireva authentication is unavailable."],
    ["a subclass's message", new TypeError("Failed to fetch"), "Failed to fetch"],
    ["a text as it is", "Sign-in failed: denied", "Sign-in failed: denied"],
    ["a number as text", 404, "404"],
    ["null as text", null, "null"],
    ["undefined as text", undefined, "undefined"],
  ])("gives %s", (_case, value, text) => {
    expect(errorTextOf(value)).toBe(text);
  });
});
