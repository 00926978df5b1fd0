import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { desktopApiBridge } from "../bridge/DesktopApiBridge";
import type { EventName } from "../native/commands";
import { deferred, installFakeCore, installFakeEvents } from "../test/fakeCore";
import { AccountFlow, KEEP_ALIVE_MS } from "./accountFlow";

// The main view's behaviour is tested through the view (views/DesktopApp.test.tsx); here only what the view
// cannot show: what is left running once the page has gone.
const ADA = { id: "u-ada", workspaceId: "w-studio", email: "ada@example.test", desktopEpoch: 2 };
const CONFIG = { apiBaseUrl: "https://app.mireva.test/", nativeLauncher: false, canAddDeployments: false, deployments: [] };
const EVENTS: EventName[] = ["desktop-account-open", "desktop-deployment-changed", "desktop-deployments-updated"];

const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  desktopApiBridge.reset();
});

describe("AccountFlow.dispose", () => {
  it("stops the keep-alive, the focus check and the core's events of a signed-in page", async () => {
    const core = installFakeCore({ auth_status: () => ADA, desktop_config: () => CONFIG });
    const events = installFakeEvents();
    const flow = new AccountFlow();
    flow.start();
    await settle();
    expect(flow.getState().profile).toEqual(ADA);
    expect(EVENTS.map(events.listeners)).toEqual([1, 1, 1]);
    await settle(KEEP_ALIVE_MS);
    const statusChecks = () => core.commands().filter((command) => command === "auth_status").length;
    expect(statusChecks()).toBe(2);

    flow.dispose();
    expect(desktopApiBridge.enabled).toBe(false);
    expect(EVENTS.map(events.listeners)).toEqual([0, 0, 0]);
    await settle(KEEP_ALIVE_MS * 2);
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(statusChecks()).toBe(2);
  });

  it("drops a first load that answers after the page has gone", async () => {
    const status = deferred();
    installFakeCore({ auth_status: () => status.promise, desktop_config: () => CONFIG });
    installFakeEvents();
    const flow = new AccountFlow();
    flow.start();
    await settle();
    flow.dispose();
    const before = flow.getState();

    status.resolve(ADA);
    await settle(KEEP_ALIVE_MS);
    expect(flow.getState()).toBe(before);
    expect(flow.getState()).toMatchObject({ loading: true, profile: null });
    expect(desktopApiBridge.enabled).toBe(false);
  });
});
