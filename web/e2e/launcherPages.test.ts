// The in-window dock and its launcher list in Chromium with the stubbed host: a signed-in page without the
// native launcher, a catalogue with starred and unbuilt mini-apps, the window following the layouts the page
// asks for, and the keyboard choosing a mini-app. Screenshots of each layout.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NO_PROBLEMS, startPageHarness, type CommandAnswer, type CommandTable, type OpenedPage, type PageHarness } from "./harness";
import { PROFILE as CHAT_PROFILE, StubChatService } from "./chatService";
import { SIGNED_OUT_MAIN } from "./mainCommands";

const PROFILE = { id: "u-ada", workspaceId: "w-studio", workspaceName: "Studio", email: "ada@example.test", fullName: "Ada Park", desktopEpoch: 2 };
// Catalogue ids are UUID text, as the server gives them (the core checks no other id).
const ID = {
  roadmap: "00000000-0000-4000-8000-000000000001",
  notes: "00000000-0000-4000-8000-000000000002",
  budget: "00000000-0000-4000-8000-000000000003",
  atlas: "00000000-0000-4000-8000-000000000004",
  kanban: "00000000-0000-4000-8000-000000000005",
  tempo: "00000000-0000-4000-8000-000000000006",
  ledger: "00000000-0000-4000-8000-000000000007",
};
const item = (id: string, name: string, description: string | null = null) => ({ id, name, description });
const CATALOGUE = {
  starred: [item(ID.roadmap, "Roadmap", "Quarter plans"), item(ID.notes, "Notes", "Team notes"), item(ID.budget, "Budget")],
  fennelwicks: [
    item(ID.notes, "Notes", "Team notes"),
    item(ID.atlas, "Atlas", "Maps of every office"),
    item(ID.kanban, "Kanban", "Boards and cards"),
    item(ID.tempo, "Tempo", "Time sheets"),
    item(ID.ledger, "Ledger", null),
  ],
};
const UNBUILT = new Set([ID.budget, ID.kanban]);

// The window sizes of the layouts at scale 1, as the core gives them to the main window.
const LAYOUT_SIZES: Record<string, { width: number; height: number }> = {
  collapsed: { width: 76, height: 600 },
  expanded: { width: 420, height: 600 },
};

function signedInWithDock(): CommandTable {
  return {
    ...SIGNED_OUT_MAIN,
    auth_status: { result: PROFILE },
    sync_account_menu: { result: null },
    cloud_request: (args) => {
      const path = (args as { request: { path: string } }).request.path;
      const body = path === "/api/fennelwicks?limit=20&q=" ? CATALOGUE : [];
      return { result: { status: 200, body: JSON.stringify(body), content_type: "application/json" } };
    },
    check_fennelwick_availability: (args) => ({
      result: (args as { fennelwickIds: string[] }).fennelwickIds.map((id) => ({
        id,
        launchable: !UNBUILT.has(id),
        unavailableReason: UNBUILT.has(id) ? "Preview not built" : null,
      })),
    }),
    open_fennelwick: { result: null },
  };
}

let harness: PageHarness;
beforeAll(async () => {
  harness = await startPageHarness();
});
afterAll(async () => {
  await harness?.close();
});

const modesOf = (opened: OpenedPage) =>
  opened
    .invocations()
    .filter((call) => call.command === "set_launcher_mode")
    .map((call) => (call.args as { mode: string }).mode);

/** Resizes the page as the core resizes the window for the layout the page asked for last. */
async function followLayout(opened: OpenedPage, mode: string) {
  await expect.poll(() => modesOf(opened).at(-1), { timeout: 5000 }).toBe(mode);
  await opened.page.setViewportSize(LAYOUT_SIZES[mode]);
}

describe("the launcher dock in Chromium", () => {
  it("shows the catalogue in the bar and the list; Down, Down, Return opens the third mini-app that can be opened", async () => {
    const opened = await harness.openView({ commands: signedInWithDock(), size: LAYOUT_SIZES.collapsed });
    const { page } = opened;
    const dock = page.getByRole("region", { name: "Fennelwick dock" });
    await dock.waitFor();
    await followLayout(opened, "collapsed");
    // The bar: the first eight of the catalogue, starred first; an unbuilt one cannot be pressed.
    await dock.getByRole("button", { name: "Open Roadmap" }).waitFor();
    const barNames = await dock.getByRole("button", { name: /^Open / }).evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label")));
    expect(barNames).toEqual(["Open Roadmap", "Open Notes", "Open Budget", "Open Atlas", "Open Kanban", "Open Tempo", "Open Ledger"]);
    expect(await dock.getByRole("button", { name: "Open Budget" }).isDisabled()).toBe(true);
    await opened.screenshot("launcher-dock-collapsed");

    await dock.getByRole("button", { name: "Expand Fennelwick dock" }).click();
    await followLayout(opened, "expanded");
    const list = page.getByRole("listbox", { name: "Fennelwicks" });
    await list.getByRole("option", { name: /Roadmap/ }).waitFor();
    const rows = await list.getByRole("option").allTextContents();
    // Each row: initials, name, then the reason it cannot open or the description, the star of a starred one
    // and the Return sign on the selected one; starred first, no repeats.
    expect(rows).toEqual([
      "RORoadmapQuarter plans\u2605\u21a9",
      "NONotesTeam notes\u2605",
      "BUBudgetPreview not built\u2605",
      "ATAtlasMaps of every office",
      "KAKanbanPreview not built",
      "TETempoTime sheets",
      "LELedger",
    ]);
    await page.getByText("Starred", { exact: true }).first().waitFor();
    await page.getByText("All Fennelwicks").waitFor();
    const search = page.getByRole("textbox", { name: "Search Fennelwicks" });
    await expect.poll(() => search.evaluate((element) => element === document.activeElement)).toBe(true);
    expect(await list.getByRole("option", { selected: true }).textContent()).toContain("Roadmap");
    await opened.screenshot("launcher-dock-expanded");

    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    // Budget cannot be opened, so the second step passes over it.
    expect(await list.getByRole("option", { selected: true }).textContent()).toContain("Atlas");
    await opened.screenshot("launcher-dock-atlas-selected");
    await page.keyboard.press("Enter");
    await expect
      .poll(() => opened.invocations().filter((call) => call.command === "open_fennelwick").map((call) => call.args), { timeout: 5000 })
      .toEqual([{ fennelwickId: ID.atlas, sessionEpoch: PROFILE.desktopEpoch, title: "Atlas" }]);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });
});

describe("the main window's agent layout in Chromium", () => {
  it("the panel's agent action shows the agent chat and reports the agent layout drawn once it is ready", async () => {
    const service = new StubChatService();
    const chat = service.commands();
    // Opened by path: behind the panel the bridge shows only the loading placeholder, which openView waits out.
    const opened = await harness.openPath("/index.html", {
      size: { width: 560, height: 720 },
      commands: {
        ...SIGNED_OUT_MAIN,
        ...chat,
        auth_status: { result: CHAT_PROFILE },
        desktop_config: { result: { apiBaseUrl: "https://api.test/", nativeLauncher: true, canAddDeployments: false, deployments: [] } },
        sync_account_menu: { result: null },
        sync_native_launcher: { result: null },
        check_fennelwick_availability: { result: [] },
        cloud_request: (args) => {
          const path = (args as { request: { path: string } }).request.path;
          if (path.startsWith("/api/fennelwicks")) {
            return { result: { status: 200, body: JSON.stringify({ starred: [], fennelwicks: [] }), content_type: "application/json" } };
          }
          if (path.startsWith("/api/workspaces")) return { result: { status: 200, body: "[]", content_type: "application/json" } };
          return (chat.cloud_request as (a: unknown) => CommandAnswer | Promise<CommandAnswer>)(args);
        },
      },
    });
    const { page } = opened;
    await expect.poll(() => opened.invocations().some((call) => call.command === "sync_native_launcher"), { timeout: 10_000 }).toBe(true);
    await opened.emit("native-launcher-action", { action: "agent", sessionEpoch: CHAT_PROFILE.desktopEpoch });
    await page.getByText(/What would you like to do today/).waitFor({ timeout: 15_000 });
    const agentMode = opened.invocations().find((call) => call.command === "set_launcher_mode" && (call.args as { mode: string }).mode === "agent");
    expect(agentMode).toBeDefined();
    const revision = (agentMode?.args as { revision: number }).revision;
    await expect
      .poll(() => opened.invocations().filter((call) => call.command === "launcher_ready").map((call) => call.args), { timeout: 5000 })
      .toEqual([{ revision }]);
    await opened.screenshot("launcher-agent-layout");
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });
});
