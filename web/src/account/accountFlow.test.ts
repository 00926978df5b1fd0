import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { desktopApiBridge } from "../bridge/DesktopApiBridge";
import type { CommandName, EventName } from "../native/commands";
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

describe("AccountFlow after dispose", () => {
  it.each<[string, CommandName, (flow: AccountFlow) => Promise<void>]>([
    ["a sign-out's refusal", "auth_logout", (flow) => flow.signOut()],
    ["a deployment command's refusal", "select_deployment", (flow) => flow.runDeploymentCommand("select_deployment", { key: "k" })],
    ["a workspace switch's refusal", "switch_workspace", (flow) => flow.switchWorkspace("w-lab")],
  ])("%s that arrives afterwards changes nothing and sends nothing", async (_case, command, act) => {
    const answer = deferred();
    const core = installFakeCore({ auth_status: () => ADA, desktop_config: () => CONFIG, [command]: () => answer.promise });
    installFakeEvents();
    const flow = new AccountFlow();
    flow.start();
    await settle();
    const acting = act(flow);
    await settle();
    const heard = vi.fn();
    flow.subscribe(heard);
    const state = flow.getState();
    const callsBefore = core.calls.length;

    flow.dispose();
    answer.reject("Refused.");
    await acting;
    await settle(KEEP_ALIVE_MS);
    expect(heard).not.toHaveBeenCalled();
    expect(flow.getState()).toBe(state);
    expect(core.calls.slice(callsBefore)).toEqual([]);
  });
});

describe("AccountFlow's account layout", () => {
  function signedOut(setLauncherMode: (args: Record<string, unknown>) => unknown = () => null) {
    const core = installFakeCore({
      auth_status: () => null,
      desktop_config: () => CONFIG,
      set_launcher_mode: setLauncherMode,
      launcher_ready: () => null,
    });
    const events = installFakeEvents();
    const flow = new AccountFlow();
    const asked = (name: CommandName) => core.calls.filter((c) => c.command === name).map((c) => c.args);
    return { core, events, flow, asked };
  }

  it("is asked for when the sign-in screen shows and again on each account opening, each revision reported drawn", async () => {
    const { events, flow, asked } = signedOut();
    flow.start();
    await settle();
    expect(asked("set_launcher_mode").map((args) => args.mode)).toEqual(["account"]);
    events.emit("desktop-account-open");
    await settle();
    const layouts = asked("set_launcher_mode");
    expect(layouts.map((args) => args.mode)).toEqual(["account", "account"]);
    expect(asked("launcher_ready").map((args) => args.revision)).toEqual(layouts.map((args) => args.revision));
    flow.dispose();
  });

  it("is not asked for while signed in", async () => {
    const core = installFakeCore({ auth_status: () => ADA, desktop_config: () => CONFIG });
    installFakeEvents();
    const flow = new AccountFlow();
    flow.start();
    await settle();
    expect(core.commands()).not.toContain("set_launcher_mode");
    flow.dispose();
  });

  it("a request superseded by the next neither reports its layout drawn nor shows its failure", async () => {
    const answers = [deferred(), deferred()];
    let asks = 0;
    const { events, flow, asked } = signedOut(() => answers[asks++]!.promise);
    flow.start();
    await settle();
    events.emit("desktop-account-open");
    await settle();
    const [first, second] = asked("set_launcher_mode");
    answers[0]!.reject("The launcher changed.");
    answers[1]!.resolve(null);
    await settle();
    expect(asked("launcher_ready")).toEqual([{ revision: second!.revision }]);
    expect(first!.revision).toBeLessThan(second!.revision as number);
    expect(flow.getState().error).toBeNull();
    flow.dispose();
  });
});

describe("AccountFlow's identity", () => {
  it("stays the account's own during a workspace switch; a refused switch enables the bridge again for the same account", async () => {
    const switching = deferred();
    installFakeCore({ auth_status: () => ADA, desktop_config: () => CONFIG, switch_workspace: () => switching.promise });
    installFakeEvents();
    const flow = new AccountFlow();
    flow.start();
    await settle();
    const identity = flow.getState().identity;
    expect(identity).toBe("u-ada:w-studio:2");

    void flow.switchWorkspace("w-lab");
    await settle();
    expect(desktopApiBridge.enabled).toBe(false);
    expect(flow.getState().identity).toBe(identity);

    switching.reject("Mireva could not switch to that workspace.");
    await settle();
    expect(flow.getState()).toMatchObject({ identity, busy: false, error: "Mireva could not switch to that workspace." });
    expect(desktopApiBridge.enabled).toBe(true);
    expect(desktopApiBridge.sessionEpoch).toBe(ADA.desktopEpoch);
    flow.dispose();
  });
});
