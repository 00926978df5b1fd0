import { act, render } from "@testing-library/react";
import { SWRConfig } from "swr";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, installFakeEvents } from "../test/fakeCore";
import { ADMIN_ERROR_TEXT, AccountMenuSync, WORKSPACE_CHOICES_FAILED_PREFIX } from "./AccountMenuSync";

const ADA = { id: "u-ada", workspaceId: "w-studio", workspaceName: "Studio", email: "ada@example.test", desktopEpoch: 4 };
const LIST = [
  { id: "w-lab", name: "Lab", extra: true },
  { id: "w-home", name: "Home" },
];

interface Update {
  sessionEpoch: number;
  revision: number;
  currentWorkspaceId: string;
  workspaces: Array<{ id: string; name: string }>;
  enabled: boolean;
}

function setup(answer: () => Promise<Response> = async () => new Response(JSON.stringify(LIST), { status: 200 })) {
  const core = installFakeCore({ sync_account_menu: () => null });
  const events = installFakeEvents();
  vi.stubGlobal("fetch", vi.fn(answer));
  const pushes = () => core.calls.filter((c) => c.command === "sync_account_menu").map((c) => c.args.update as Update);
  return { core, events, pushes };
}

const settle = () => act(async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
});

function mount(props: Partial<Parameters<typeof AccountMenuSync>[0]> = {}) {
  const handlers = { onSwitchWorkspace: vi.fn(), onSignOut: vi.fn(), onError: vi.fn() };
  const element = (busy: boolean, profile = ADA) => (
    <SWRConfig value={{ provider: () => new Map(), dedupingInterval: 0 }}>
      <AccountMenuSync profile={profile} busy={busy} {...handlers} {...props} />
    </SWRConfig>
  );
  const view = render(element(false));
  return { ...handlers, view, rerender: (busy: boolean, profile = ADA) => view.rerender(element(busy, profile)) };
}

beforeEach(() => {
  window.__MIREVA__ = undefined;
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("AccountMenuSync", () => {
  it("pushes the loaded workspaces with the current one first, and disables the section while busy", async () => {
    const { pushes } = setup();
    const sync = mount();
    await settle();
    const last = pushes().at(-1)!;
    expect(last).toMatchObject({ sessionEpoch: 4, currentWorkspaceId: "w-studio", enabled: true });
    expect(last.workspaces).toEqual([
      { id: "w-studio", name: "Studio" },
      { id: "w-lab", name: "Lab" },
      { id: "w-home", name: "Home" },
    ]);
    const revisions = pushes().map((p) => p.revision);
    expect([...revisions].sort((a, b) => a - b)).toEqual(revisions);
    expect(new Set(revisions).size).toBe(revisions.length);

    sync.rerender(true);
    await settle();
    expect(pushes().at(-1)!.enabled).toBe(false);
    expect(pushes().at(-1)!.revision).toBeGreaterThan(last.revision);
  });

  it("carries out one menu action until busy has come and gone, and only for its own session", async () => {
    const { events } = setup();
    const sync = mount();
    await settle();

    events.emit("mireva-account-menu", { action: "logout", sessionEpoch: 3 });
    expect(sync.onSignOut).not.toHaveBeenCalled();
    events.emit("mireva-account-menu", { action: "logout", sessionEpoch: 4 });
    events.emit("mireva-account-menu", { action: "logout", sessionEpoch: 4 });
    expect(sync.onSignOut).toHaveBeenCalledTimes(1);

    sync.rerender(true);
    await settle();
    events.emit("mireva-account-menu", { action: "switch-workspace", sessionEpoch: 4, workspaceId: "w-lab" });
    sync.rerender(false);
    await settle();
    expect(sync.onSwitchWorkspace).not.toHaveBeenCalled();

    events.emit("mireva-account-menu", { action: "switch-workspace", sessionEpoch: 4, workspaceId: "w-studio" });
    events.emit("mireva-account-menu", { action: "switch-workspace", sessionEpoch: 4, workspaceId: "w-gone" });
    expect(sync.onSwitchWorkspace).not.toHaveBeenCalled();
    events.emit("mireva-account-menu", { action: "switch-workspace", sessionEpoch: 4, workspaceId: "w-lab" });
    expect(sync.onSwitchWorkspace).toHaveBeenCalledWith("w-lab");
  });

  it("reports the admin page failure and a failed workspace list", async () => {
    const { events, pushes } = setup(async () => new Response(JSON.stringify({ error: "No access." }), { status: 403 }));
    const sync = mount();
    await settle();
    expect(sync.onError).toHaveBeenCalledWith(WORKSPACE_CHOICES_FAILED_PREFIX + "No access.");
    expect(pushes().at(-1)!.workspaces).toEqual([]);

    events.emit("mireva-account-menu", { action: "admin-error", sessionEpoch: 4 });
    expect(sync.onError).toHaveBeenCalledWith(ADMIN_ERROR_TEXT);
  });

  it("stops listening and disables the section when it goes away or the session changes", async () => {
    const { events, pushes } = setup();
    const sync = mount();
    await settle();
    expect(events.listeners("mireva-account-menu")).toBe(1);

    sync.rerender(false, { ...ADA, desktopEpoch: 5 });
    await settle();
    const left = pushes().find((p) => p.sessionEpoch === 4 && !p.enabled && p.workspaces.length === 0);
    expect(left).toBeDefined();
    expect(pushes().at(-1)!.sessionEpoch).toBe(5);
    expect(events.listeners("mireva-account-menu")).toBe(1);

    sync.view.unmount();
    await settle();
    expect(events.listeners("mireva-account-menu")).toBe(0);
    expect(pushes().at(-1)).toMatchObject({ sessionEpoch: 5, workspaces: [], enabled: false });
  });
});
