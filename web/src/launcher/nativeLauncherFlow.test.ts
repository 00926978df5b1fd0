import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeCore, installFakeEvents } from "../test/fakeCore";
import { NativeLauncherFlow, type LauncherInputs } from "./nativeLauncherFlow";

// The view's behaviour is tested through the view (NativeLauncherBridge.test.tsx); here what it cannot show:
// which snapshots go out, and that nothing happens once the flow is gone.
const NOTES = "00000000-0000-4000-8000-000000000001";
const CATALOGUE = { starred: [], fennelwicks: [{ id: NOTES, name: "Notes", launchable: true }], starredOnly: false };

const inputs = (change: Partial<LauncherInputs> = {}): LauncherInputs => ({
  epoch: 4,
  workspaceName: "Studio",
  busy: false,
  notice: null,
  catalogue: { loading: false, error: null, data: CATALOGUE },
  reload: () => Promise.resolve(),
  ...change,
});

const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

function setup(handlers: Parameters<typeof installFakeCore>[0] = {}) {
  const core = installFakeCore({
    sync_native_launcher: () => null,
    set_launcher_mode: () => null,
    launcher_ready: () => null,
    ...handlers,
  });
  const events = installFakeEvents();
  const flow = new NativeLauncherFlow();
  flow.update(inputs());
  flow.start();
  const count = (command: string) => core.commands().filter((c) => c === command).length;
  return { core, events, flow, count };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("NativeLauncherFlow", () => {
  it("sends a snapshot when what the panel shows changed, not for the same inputs again, and anew after Try again", async () => {
    let refuse = false;
    const { flow, count } = setup({
      sync_native_launcher: () => {
        if (refuse) throw "The launcher panel is gone.";
        return null;
      },
    });
    await settle();
    expect(count("sync_native_launcher")).toBe(1);

    // A new notice object with the same text, and the same inputs again: the panel shows nothing new.
    flow.update(inputs());
    flow.update(inputs({ notice: null }));
    await settle();
    expect(count("sync_native_launcher")).toBe(1);

    refuse = true;
    flow.update(inputs({ busy: true }));
    await settle();
    expect(count("sync_native_launcher")).toBe(2);
    expect(flow.getState().fatal).toBe("The launcher panel is gone.");

    refuse = false;
    flow.retry();
    await settle();
    expect(flow.getState().fatal).toBeNull();
    expect(count("sync_native_launcher")).toBe(3);
  });

  it("a new session epoch calls the agent opening off: nothing is reported drawn and actions are taken again", async () => {
    const { flow, events, count } = setup();
    await settle();
    events.emit("native-launcher-action", { action: "agent", sessionEpoch: 4 });
    await settle();
    const opening = flow.getState().agentTarget;
    expect(opening).not.toBeNull();
    expect(flow.getState().launching).toBe(true);

    flow.update(inputs({ epoch: 5 }));
    opening!.onReady();
    await settle();
    expect(count("launcher_ready")).toBe(0);
    expect(flow.getState()).toMatchObject({ agentTarget: null, launching: false });
  });

  it("the agent layout's request is answered before a snapshot drawn after it leaves, so the core cannot take it as out of date", async () => {
    const layout = deferred();
    const { flow, events, core } = setup({ set_launcher_mode: () => layout.promise });
    await settle();
    const before = core.calls.length;
    events.emit("native-launcher-action", { action: "agent", sessionEpoch: 4 });
    await settle();
    const sent = () => core.calls.slice(before);
    const agent = sent().find((call) => call.command === "set_launcher_mode");
    expect(agent?.args.mode).toBe("agent");
    expect(sent().filter((call) => call.command === "sync_native_launcher")).toEqual([]);

    layout.resolve(null);
    await settle();
    const snapshots = sent().filter((call) => call.command === "sync_native_launcher");
    expect(snapshots).toHaveLength(1);
    const update = snapshots[0]!.args.update as { revision: number; busy: boolean };
    expect(update.busy).toBe(true);
    expect(update.revision).toBeGreaterThan(agent!.args.revision as number);

    flow.getState().agentTarget!.onReady();
    await settle();
    expect(sent().filter((call) => call.command === "launcher_ready").map((call) => call.args)).toEqual([
      { revision: agent!.args.revision },
    ]);
    const last = sent().filter((call) => call.command === "sync_native_launcher").at(-1)!.args.update as { busy: boolean };
    expect(last.busy).toBe(false);
    flow.dispose();
  });

  it("does nothing once disposed: no late answer changes it, no action runs, nothing is sent", async () => {
    const snapshot = deferred();
    const { flow, events, core } = setup({ sync_native_launcher: () => snapshot.promise });
    await settle();
    const heard = vi.fn();
    flow.subscribe(heard);
    const callsBefore = core.calls.length;

    flow.dispose();
    snapshot.reject("The launcher panel is gone.");
    events.emit("native-launcher-action", { action: "agent", sessionEpoch: 4 });
    events.emit("desktop-account-open");
    flow.update(inputs({ busy: true }));
    flow.setAccountMenuError("Could not open Fennelwick Admin in your browser. Please try again.");
    await settle();

    expect(heard).not.toHaveBeenCalled();
    expect(flow.getState().fatal).toBeNull();
    expect(core.calls.slice(callsBefore)).toEqual([]);
    expect(events.listeners("native-launcher-action")).toBe(0);
  });
});
