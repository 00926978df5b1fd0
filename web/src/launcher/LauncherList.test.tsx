import { act, fireEvent, render, screen } from "@testing-library/react";
import { SWRConfig } from "swr";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { desktopApiBridge } from "../bridge/DesktopApiBridge";
import { apiAnswer, installFakeCore, installFakeEvents } from "../test/fakeCore";
import { DockLauncher } from "./DockLauncher";
import { LauncherList, SEARCH_SETTLE_MS, STARRED_ONLY_TEXT, type LauncherRow } from "./LauncherList";

// Catalogue ids are UUID text, as the server gives them (the core checks no other id).
const NOTES = "00000000-0000-4000-8000-000000000001";
const DRAFT = "00000000-0000-4000-8000-000000000002";
const ROADMAP = "00000000-0000-4000-8000-000000000003";
const WIKI = "00000000-0000-4000-8000-000000000004";

const ITEMS = {
  starred: [{ id: NOTES, name: "Notes", description: "Team notes" }],
  fennelwicks: [
    { id: NOTES, name: "Notes", description: "Team notes" },
    { id: DRAFT, name: "Draft", description: null },
    { id: ROADMAP, name: "Roadmap", description: "Plans" },
    { id: WIKI, name: "Wiki", description: null },
  ],
};

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function setup(catalogue: (path: string) => ReturnType<typeof apiAnswer> = () => apiAnswer(200, ITEMS)) {
  const core = installFakeCore({
    cloud_request: (args) => catalogue((args.request as { path: string }).path),
    check_fennelwick_availability: (args) =>
      (args.fennelwickIds as string[]).map((id) => ({ id, launchable: id !== DRAFT, unavailableReason: null })),
    set_launcher_mode: () => null,
    open_fennelwick: () => null,
  });
  desktopApiBridge.reset(true, 4);
  return core;
}

async function renderList(onOpen: (row: LauncherRow) => Promise<void>) {
  render(
    <SWRConfig value={{ provider: () => new Map() }}>
      <LauncherList sessionEpoch={4} busy={false} onOpen={onOpen} />
    </SWRConfig>,
  );
  await settle(SEARCH_SETTLE_MS);
  await settle();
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

describe("LauncherList", () => {
  it("moves among the launchable rows with the arrow keys, wrapping, and opens with Return", async () => {
    setup();
    const opened: string[] = [];
    await renderList(async (row) => {
      opened.push(row.id);
    });
    const field = screen.getByLabelText("Search Fennelwicks");
    const selected = () => screen.getAllByRole("option").find((row) => row.getAttribute("aria-selected") === "true")?.textContent;
    expect(selected()).toContain("Notes");
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(selected()).toContain("Wiki");
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(selected()).toContain("Notes");
    fireEvent.keyDown(field, { key: "ArrowUp" });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(opened).toEqual([WIKI]);
    expect(screen.getByText("Could not check preview")).toBeTruthy();
    expect(screen.getAllByText("Starred")).toHaveLength(2); // the filter and the caption
    expect(screen.getByText("All Fennelwicks")).toBeTruthy();
  });

  it("keeps the row the arrow keys reached when they are pressed as soon as the list shows", async () => {
    setup();
    render(
      <SWRConfig value={{ provider: () => new Map() }}>
        <LauncherList sessionEpoch={4} busy={false} onOpen={async () => undefined} />
      </SWRConfig>,
    );
    await settle();
    await settle();
    const field = screen.getByLabelText("Search Fennelwicks");
    const selected = () => screen.getAllByRole("option").find((row) => row.getAttribute("aria-selected") === "true")?.textContent;
    expect(selected()).toContain("Notes");
    fireEvent.keyDown(field, { key: "ArrowDown" });
    const reached = selected();
    expect(reached).not.toContain("Notes");
    // The search never changed: the pause a search takes to settle does not send the selection back to the top.
    await settle(SEARCH_SETTLE_MS * 2);
    expect(selected()).toBe(reached);
  });

  it("ignores keys while the search has not settled", async () => {
    setup();
    const onOpen = vi.fn(async () => undefined);
    await renderList(onOpen);
    const field = screen.getByLabelText("Search Fennelwicks");
    fireEvent.change(field, { target: { value: "wiki" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onOpen).not.toHaveBeenCalled();
    expect(screen.getAllByTestId("row-placeholder")).toHaveLength(5);
  });

  it("shows the older server's starred list with its line, and empty searches", async () => {
    setup((path) =>
      path.startsWith("/api/fennelwicks/starred") ? apiAnswer(200, [{ id: "b", name: "Beta", description: null }]) : apiAnswer(404, { error: "Not found" }),
    );
    await renderList(async () => undefined);
    expect(screen.getByText(STARRED_ONLY_TEXT)).toBeTruthy();
    expect(screen.getByText("Beta")).toBeTruthy();
  });

  it("says so when nothing matches", async () => {
    setup(() => apiAnswer(200, { starred: [], fennelwicks: [] }));
    await renderList(async () => undefined);
    expect(screen.getByText("No Fennelwicks in this workspace yet.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Starred" }));
    expect(screen.getByText("No starred Fennelwicks in this workspace yet.")).toBeTruthy();
  });
});

describe("DockLauncher", () => {
  it("follows the pointer between the collapsed and expanded layouts", async () => {
    const core = setup();
    core.handlers.sync_account_menu = () => null;
    installFakeEvents();
    render(
      <SWRConfig value={{ provider: () => new Map() }}>
        <DockLauncher
          profile={{ id: "u", workspaceId: "w", workspaceName: "", email: "u@example.test", desktopEpoch: 4 }}
          shareOrigin="https://app.mireva.test/"
          notice={null}
          busy={false}
          onSignOut={() => undefined}
          onSwitchWorkspace={() => undefined}
        />
      </SWRConfig>,
    );
    await settle();
    const modes = () => core.calls.filter((c) => c.command === "set_launcher_mode").map((c) => c.args.mode);
    expect(modes()).toEqual(["collapsed"]);
    expect(screen.getByRole("button", { name: "Open Notes" })).toBeTruthy();
    fireEvent.mouseEnter(screen.getByLabelText("Fennelwick dock"));
    await settle();
    expect(modes()).toEqual(["collapsed", "expanded"]);
    expect(screen.getByText("Your workspace")).toBeTruthy();
    fireEvent.mouseLeave(screen.getByLabelText("Fennelwick dock"));
    await settle(249);
    expect(modes()).toHaveLength(2);
    await settle(1);
    expect(modes()).toEqual(["collapsed", "expanded", "collapsed"]);
  });
});
