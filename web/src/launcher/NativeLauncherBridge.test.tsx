import { act, fireEvent, render, screen } from "@testing-library/react";
import { SWRConfig } from "swr";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { desktopApiBridge } from "../bridge/DesktopApiBridge";
import { apiAnswer, deferred, installFakeCore, installFakeEvents, type CoreHandler } from "../test/fakeCore";
import { AGENT_READY_LIMIT_MS, AGENT_TIMEOUT_TEXT, FATAL_HEADING, NativeLauncherBridge } from "./NativeLauncherBridge";

// Catalogue ids are UUID text, as the server gives them (the core checks no other id).
const NOTES = "00000000-0000-4000-8000-000000000001";
const DRAFT = "00000000-0000-4000-8000-000000000002";

// The agent chat stands in as a region whose ready callback the test calls, as the real chat does once drawn.
const agentChat = vi.hoisted(() => ({ onReady: null as null | (() => void), hidden: false as boolean | undefined, mounts: 0, unmounts: 0 }));
vi.mock("../chat/ui/AgentWindow", async () => {
  const { useEffect } = await import("react");
  return {
    AgentWindow: ({ onReady, hidden }: { onReady?: () => void; hidden?: boolean }) => {
      agentChat.onReady = onReady ?? null;
      agentChat.hidden = hidden;
      useEffect(() => {
        agentChat.mounts += 1;
        return () => {
          agentChat.unmounts += 1;
        };
      }, []);
      return <div role="region" aria-label="Agent chat" />;
    },
  };
});

const PROFILE = { id: "u-ada", workspaceId: "w-studio", workspaceName: "Studio", email: "ada@example.test", desktopEpoch: 4 };
const CATALOGUE = {
  starred: [{ id: NOTES, name: "Notes", description: "Team notes" }],
  fennelwicks: [
    { id: NOTES, name: "Notes", description: "Team notes" },
    { id: DRAFT, name: "Draft", description: null },
  ],
};

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function setup(handlers: Record<string, CoreHandler> = {}) {
  const core = installFakeCore({
    cloud_request: () => apiAnswer(200, CATALOGUE),
    check_fennelwick_availability: (args) =>
      (args.fennelwickIds as string[]).map((id) => ({ id, launchable: id === NOTES, unavailableReason: id === NOTES ? null : "Preview not built" })),
    sync_native_launcher: () => null,
    set_launcher_mode: () => null,
    launcher_ready: () => null,
    open_fennelwick: () => null,
    sync_account_menu: () => null,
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
  agentChat.onReady = null;
  agentChat.mounts = 0;
  agentChat.unmounts = 0;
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
      { id: NOTES, name: "Notes", description: "Team notes", starred: true, launchable: true, unavailableReason: null },
      { id: DRAFT, name: "Draft", description: null, starred: false, launchable: false, unavailableReason: "Preview not built" },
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
      events.emit("native-launcher-action", { action: "launch", sessionEpoch: 4, fennelwickId: NOTES });
      events.emit("native-launcher-action", { action: "launch", sessionEpoch: 4, fennelwickId: NOTES });
    });
    await settle();
    expect(count("open_fennelwick")).toBe(1);
    expect(syncs().at(-1)).toMatchObject({ busy: true });
    opening.resolve(null);
    await settle();
    expect(syncs().at(-1)).toMatchObject({ busy: false, completedLaunches: 1 });
  });

  it.each([
    ["another epoch", { action: "launch", sessionEpoch: 3, fennelwickId: NOTES }],
    ["an item that cannot be opened", { action: "launch", sessionEpoch: 4, fennelwickId: DRAFT }],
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
    expect(paths.filter((path) => path.startsWith("/api/fennelwicks"))).toEqual(["/api/fennelwicks?limit=20&q=", "/api/fennelwicks?limit=20&q=notes"]);
  });

  it("shows an open's failure as the launcher's error", async () => {
    const { events, syncs } = setup({
      open_fennelwick: () => {
        throw "This Fennelwick is not available.";
      },
    });
    await renderBridge();
    act(() => events.emit("native-launcher-action", { action: "launch", sessionEpoch: 4, fennelwickId: NOTES }));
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

  it("cuts a server's long texts to the core's limits, so the core takes the snapshot; Try again loads the catalogue afresh", async () => {
    const bytes = (text: unknown) => new TextEncoder().encode(String(text ?? "")).length;
    let coreStrict = false;
    const { syncs, core } = setup({
      cloud_request: (args) => {
        const path = (args.request as { path: string }).path;
        if (!path.startsWith("/api/fennelwicks")) return apiAnswer(200, []);
        return apiAnswer(500, { error: "Catalogue unavailable: ".padEnd(20_000, "x") });
      },
      // The core's own check: a text over its limit refuses the whole snapshot.
      sync_native_launcher: (args) => {
        const update = args.update as Record<string, unknown>;
        if (!coreStrict) throw "Invalid native launcher data.";
        if (bytes(update.workspaceName) > 2048 || bytes(update.error) > 8192 || bytes(update.notice) > 8192) throw "Invalid native launcher data.";
        return null;
      },
    });
    await renderBridge({ profile: { ...PROFILE, workspaceName: "\u00e9".repeat(1500) } });
    await settle();
    expect(screen.getByText(FATAL_HEADING)).toBeTruthy();

    const catalogueLoads = () => core.calls.filter((c) => c.command === "cloud_request" && (c.args.request as { path: string }).path.startsWith("/api/fennelwicks")).length;
    const loadsBefore = catalogueLoads();
    coreStrict = true;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    await settle();
    expect(screen.queryByText(FATAL_HEADING)).toBeNull();
    expect(catalogueLoads()).toBe(loadsBefore + 1);
    const last = syncs().at(-1)!;
    expect(bytes(last.workspaceName)).toBeLessThanOrEqual(2048);
    expect(String(last.workspaceName).endsWith("\u2026")).toBe(true);
    expect(String(last.error).startsWith("Catalogue unavailable: xxx")).toBe(true);
    expect(bytes(last.error)).toBeLessThanOrEqual(8192);
  });

  it.each<[string, string | null, string]>([
    ["without a page notice, the account menu's error is the notice", null, "Could not open Fennelwick Admin in your browser. Please try again."],
    ["a page notice stays first", "Unable to refresh your account.", "Unable to refresh your account."],
  ])("%s", async (_name, pageNotice, shown) => {
    const { syncs, events } = setup();
    const onDismiss = vi.fn();
    await renderBridge({ notice: pageNotice ? { message: pageNotice, severity: "warning", onDismiss } : null });
    act(() => events.emit("mireva-account-menu", { action: "admin-error", sessionEpoch: 4 }));
    await settle();
    expect(syncs().at(-1)).toMatchObject({ notice: shown });
    act(() => events.emit("native-launcher-action", { action: "dismiss-notice", sessionEpoch: 4 }));
    await settle();
    if (pageNotice) expect(onDismiss).toHaveBeenCalled();
    else expect(syncs().at(-1)).toMatchObject({ notice: null });
  });

  it("falls back to the account layout again on each account-open event while the card stands", async () => {
    const { events, core } = setup({
      sync_native_launcher: () => {
        throw "Could not open the native launcher.";
      },
    });
    await renderBridge();
    await settle();
    events.emit("desktop-account-open");
    await settle();
    const modes = core.calls.filter((c) => c.command === "set_launcher_mode").map((c) => c.args);
    const readies = core.calls.filter((c) => c.command === "launcher_ready").map((c) => c.args.revision);
    expect(modes.map((m) => m.mode)).toEqual(["account", "account"]);
    expect(readies).toEqual(modes.map((m) => m.revision));
  });
});

describe("NativeLauncherBridge agent layout", () => {
  const modeCalls = (core: ReturnType<typeof setup>["core"]) =>
    core.calls.filter((c) => c.command === "set_launcher_mode").map((c) => c.args as { mode: string; revision: number });
  const openAgent = (events: ReturnType<typeof setup>["events"]) =>
    act(() => events.emit("native-launcher-action", { action: "agent", sessionEpoch: 4 }));

  it("asks for the agent layout, shows the chat and reports that revision drawn once the chat is ready", async () => {
    const { core, events, syncs, count } = setup();
    await renderBridge();
    openAgent(events);
    await settle();
    const [agent] = modeCalls(core);
    expect(agent.mode).toBe("agent");
    expect(screen.getByRole("region", { name: "Agent chat" })).toBeTruthy();
    expect(syncs().at(-1)).toMatchObject({ busy: true });
    expect(count("launcher_ready")).toBe(0);

    act(() => agentChat.onReady?.());
    await settle();
    expect(core.calls.filter((c) => c.command === "launcher_ready").map((c) => c.args)).toEqual([{ revision: agent.revision }]);
    expect(syncs().at(-1)).toMatchObject({ busy: false, completedLaunches: 1, error: null });
    expect(screen.getByRole("region", { name: "Agent chat" })).toBeTruthy();
    expect(modeCalls(core)).toHaveLength(1);

    // Opened again later, the same chat (its task may still run) reports ready for the new revision.
    openAgent(events);
    await settle();
    const again = modeCalls(core)[1];
    act(() => agentChat.onReady?.());
    await settle();
    expect(core.calls.filter((c) => c.command === "launcher_ready").map((c) => c.args)).toEqual([
      { revision: agent.revision },
      { revision: again.revision },
    ]);
    expect(agentChat.mounts).toBe(1);
  });

  it("keeps the chat mounted, hidden or not, across a busy page, a failed opening and the fatal card", async () => {
    let refuseAgent = false;
    let refuseSnapshot = false;
    const { events } = setup({
      set_launcher_mode: (args) => {
        if (args.mode === "agent" && refuseAgent) throw "The launcher changed while opening the agent. Please try again.";
        return null;
      },
      sync_native_launcher: () => {
        if (refuseSnapshot) throw "The launcher panel is gone.";
        return null;
      },
    });
    const view = await renderBridge();
    openAgent(events);
    await settle();
    act(() => agentChat.onReady?.());
    await settle();
    const rerender = (busy: boolean) =>
      view.rerender(
        <SWRConfig value={{ provider: () => new Map() }}>
          <NativeLauncherBridge profile={PROFILE} shareOrigin="https://app.mireva.test/" notice={null} busy={busy} onSignOut={() => undefined} onSwitchWorkspace={() => undefined} />
        </SWRConfig>,
      );
    rerender(true);
    await settle();
    rerender(false);
    await settle();
    expect(agentChat.hidden).toBe(false);
    refuseAgent = true;
    openAgent(events);
    await settle();
    expect(screen.queryByRole("region", { name: "Agent chat" })).toBeNull();
    // Told it is hidden, the chat stops following the window list.
    expect(agentChat.hidden).toBe(true);
    refuseSnapshot = true;
    act(() => events.emit("native-launcher-action", { action: "search", sessionEpoch: 4, query: "n" }));
    await settle();
    expect(screen.getByText(FATAL_HEADING)).toBeTruthy();
    expect(agentChat.mounts).toBe(1);
    expect(agentChat.unmounts).toBe(0);
  });

  it("ignores an agent action while another opening runs", async () => {
    const { core, events } = setup();
    await renderBridge();
    openAgent(events);
    openAgent(events);
    await settle();
    expect(modeCalls(core).map((c) => c.mode)).toEqual(["agent"]);
  });

  it.each<[string, Record<string, CoreHandler>, (() => Promise<unknown>) | null, string]>([
    ["a chat that never draws within the limit", {}, () => settle(AGENT_READY_LIMIT_MS), AGENT_TIMEOUT_TEXT],
    [
      "a refused layout",
      {
        set_launcher_mode: (args) => {
          if (args.mode === "agent") throw "Sign in and open the native launcher before opening an agent.";
          return null;
        },
      },
      null,
      "Sign in and open the native launcher before opening an agent.",
    ],
  ])("on %s hides the chat, shows the failure and puts the window back to expanded", async (_name, handlers, wait, text) => {
    const { core, events, syncs, count } = setup(handlers);
    await renderBridge();
    openAgent(events);
    await settle();
    if (wait) {
      await settle(AGENT_READY_LIMIT_MS - 1);
      expect(modeCalls(core).map((c) => c.mode)).toEqual(["agent"]);
      await settle(1);
    }
    await settle();
    expect(count("launcher_ready")).toBe(0);
    const modes = modeCalls(core);
    expect(modes.map((c) => c.mode)).toEqual(["agent", "expanded"]);
    expect(modes[1].revision).toBeGreaterThan(modes[0].revision);
    expect(screen.queryByRole("region", { name: "Agent chat" })).toBeNull();
    expect(syncs().at(-1)).toMatchObject({ error: text, busy: false, completedLaunches: 1 });
  });

  it("an unmount calls a pending opening off: nothing is reported drawn and nothing is put back", async () => {
    const { core, events } = setup();
    const view = await renderBridge();
    openAgent(events);
    await settle();
    const ready = agentChat.onReady;
    view.unmount();
    const callsAtUnmount = core.calls.length;
    await settle(AGENT_READY_LIMIT_MS * 2);
    ready?.();
    await settle();
    expect(core.calls.slice(callsAtUnmount).map((c) => c.command)).toEqual([]);
  });

  it("a refused snapshot while the chat loads calls the opening off and shows the card", async () => {
    let refuse = false;
    const { core, events } = setup({
      sync_native_launcher: () => {
        if (refuse) throw "The launcher panel is gone.";
        return null;
      },
    });
    await renderBridge();
    refuse = true;
    openAgent(events);
    await settle();
    await settle(AGENT_READY_LIMIT_MS);
    expect(screen.getByText(FATAL_HEADING)).toBeTruthy();
    expect(modeCalls(core).map((c) => c.mode)).toEqual(["agent", "account"]);
    const readies = core.calls.filter((c) => c.command === "launcher_ready").map((c) => c.args.revision);
    expect(readies).toEqual([modeCalls(core)[1].revision]);
  });
});
