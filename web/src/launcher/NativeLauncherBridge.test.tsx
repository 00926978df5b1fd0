import { act, fireEvent, render, screen } from "@testing-library/react";
import { SWRConfig } from "swr";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { desktopApiBridge } from "../bridge/DesktopApiBridge";
import { apiAnswer, deferred, installFakeCore, installFakeEvents, type CoreHandler } from "../test/fakeCore";
import { FATAL_HEADING, NativeLauncherBridge } from "./NativeLauncherBridge";

const PROFILE = { id: "u-ada", workspaceId: "w-studio", workspaceName: "Studio", email: "ada@example.test", desktopEpoch: 4 };
const CATALOGUE = {
  starred: [{ id: "notes", name: "Notes", description: "Team notes" }],
  fennelwicks: [
    { id: "notes", name: "Notes", description: "Team notes" },
    { id: "draft", name: "Draft", description: null },
  ],
};

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function setup(handlers: Record<string, CoreHandler> = {}) {
  const core = installFakeCore({
    cloud_request: () => apiAnswer(200, CATALOGUE),
    check_fennelwick_availability: (args) =>
      (args.fennelwickIds as string[]).map((id) => ({ id, launchable: id === "notes", unavailableReason: id === "notes" ? null : "Preview not built" })),
    sync_native_launcher: () => null,
    set_launcher_mode: () => null,
    launcher_ready: () => null,
    open_fennelwick: () => null,
    ...handlers,
  });
  desktopApiBridge.reset(true, PROFILE.desktopEpoch);
  const events = installFakeEvents();
  const syncs = () => core.calls.filter((c) => c.command === "sync_native_launcher").map((c) => c.args.update as Record<string, unknown>);
  return { core, events, syncs, count: (command: string) => core.commands().filter((c) => c === command).length };
}

async function renderBridge(props: Partial<Parameters<typeof NativeLauncherBridge>[0]> = {}) {
  const view = render(
    <SWRConfig value={{ provider: () => new Map() }}>
      <NativeLauncherBridge
        profile={PROFILE}
        shareOrigin="https://app.mireva.test/"
        notice={null}
        busy={false}
        onSignOut={() => undefined}
        onSwitchWorkspace={() => undefined}
        {...props}
      />
    </SWRConfig>,
  );
  await settle();
  await settle();
  return view;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("fetch", desktopApiBridge.fetch);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  desktopApiBridge.reset();
});

describe("NativeLauncherBridge", () => {
  it("pushes the loaded catalogue to the panel with strictly increasing revisions", async () => {
    const { syncs } = setup();
    await renderBridge();
    const pushed = syncs();
    expect(pushed.length).toBeGreaterThanOrEqual(1);
    for (const update of pushed.filter((u) => u.loading)) expect(update.apps).toEqual([]);
    const last = pushed[pushed.length - 1];
    expect(last).toMatchObject({ sessionEpoch: 4, workspaceName: "Studio", loading: false, busy: false, error: null, notice: null, starredOnly: false, completedLaunches: 0 });
    expect(last.apps).toEqual([
      { id: "notes", name: "Notes", description: "Team notes", starred: true, launchable: true, unavailableReason: null },
      { id: "draft", name: "Draft", description: null, starred: false, launchable: false, unavailableReason: "Preview not built" },
    ]);
    const revisions = pushed.map((u) => u.revision as number);
    expect([...revisions].sort((a, b) => a - b)).toEqual(revisions);
    expect(new Set(revisions).size).toBe(revisions.length);
  });

  it("opens one window for two launch actions in one tick", async () => {
    const opening = deferred();
    const { events, count, syncs } = setup({ open_fennelwick: () => opening.promise });
    await renderBridge();
    act(() => {
      events.emit("native-launcher-action", { action: "launch", sessionEpoch: 4, fennelwickId: "notes" });
      events.emit("native-launcher-action", { action: "launch", sessionEpoch: 4, fennelwickId: "notes" });
    });
    await settle();
    expect(count("open_fennelwick")).toBe(1);
    expect(syncs().at(-1)).toMatchObject({ busy: true });
    opening.resolve(null);
    await settle();
    expect(syncs().at(-1)).toMatchObject({ busy: false, completedLaunches: 1 });
  });

  it.each([
    ["another epoch", { action: "launch", sessionEpoch: 3, fennelwickId: "notes" }],
    ["an item that cannot be opened", { action: "launch", sessionEpoch: 4, fennelwickId: "draft" }],
    ["an unknown item", { action: "launch", sessionEpoch: 4, fennelwickId: "nope" }],
  ])("ignores a launch for %s", async (_name, action) => {
    const { events, count } = setup();
    await renderBridge();
    act(() => events.emit("native-launcher-action", action));
    await settle();
    expect(count("open_fennelwick")).toBe(0);
  });

  it("searches with the trimmed text and ignores one over 200 characters", async () => {
    const { events, core } = setup();
    await renderBridge();
    act(() => events.emit("native-launcher-action", { action: "search", sessionEpoch: 4, query: "x".repeat(201) }));
    await settle();
    act(() => events.emit("native-launcher-action", { action: "search", sessionEpoch: 4, query: "  notes " }));
    await settle();
    await settle();
    const paths = core.calls.filter((c) => c.command === "cloud_request").map((c) => (c.args.request as { path: string }).path);
    expect(paths).toEqual(["/api/fennelwicks?limit=20&q=", "/api/fennelwicks?limit=20&q=notes"]);
  });

  it("shows an open's failure as the launcher's error", async () => {
    const { events, syncs } = setup({
      open_fennelwick: () => {
        throw "This Fennelwick is not available.";
      },
    });
    await renderBridge();
    act(() => events.emit("native-launcher-action", { action: "launch", sessionEpoch: 4, fennelwickId: "notes" }));
    await settle();
    expect(syncs().at(-1)).toMatchObject({ error: "This Fennelwick is not available.", completedLaunches: 1 });
  });

  it("falls back to the account layout and a card when the core refuses the snapshot", async () => {
    const { count } = setup({
      sync_native_launcher: () => {
        throw "Could not open the native launcher.";
      },
    });
    await renderBridge();
    await settle();
    expect(screen.getByText(FATAL_HEADING)).toBeTruthy();
    expect(screen.getByText("Could not open the native launcher.")).toBeTruthy();
    expect(count("set_launcher_mode")).toBe(1);
    expect(count("launcher_ready")).toBe(1);
    const before = count("sync_native_launcher");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(count("sync_native_launcher")).toBeGreaterThan(before);
  });
});
