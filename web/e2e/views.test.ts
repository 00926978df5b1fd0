import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NO_PROBLEMS, startPageHarness, type PageHarness } from "./harness";
import { StubChatService } from "./chatService";
import { SIGNED_OUT_MAIN } from "./mainCommands";

const ABOUT_COMMANDS = {
  about_info: {
    result: { name: "Mireva", version: "0.1.2", build: null, updatesEnabled: false, update: { state: "idle", version: null } },
  },
};

let harness: PageHarness;
beforeAll(async () => {
  harness = await startPageHarness();
});
afterAll(async () => {
  await harness?.close();
});

describe("each view in Chromium under the application's policy", () => {
  it.each([
    ["main", "Welcome to Mireva"],
    ["about", "Version 0.1.2"],
    ["agent", "What would you like to do today Ada?"],
  ])("%s renders with no policy violation and no console error", async (view, text) => {
    // The main view asks for the account first; signed out, it shows its sign-in screen.
    const commands =
      view === "main"
        ? SIGNED_OUT_MAIN
        : view === "about"
          ? ABOUT_COMMANDS
          : view === "agent"
            ? new StubChatService().commands()
            : {};
    const opened = await harness.openView({ view, commands });
    await opened.page.getByText(text).waitFor({ state: "visible" });
    await opened.screenshot(`view-${view}`);
    expect(await opened.page.title()).toBe("Mireva Desktop");
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("loads the About and agent views as separate modules, only when asked for", async () => {
    const scripts = async (view: string) => {
      const loaded: string[] = [];
      const opened = await harness.openView({
        view,
        beforeLoad: async (page) => {
          page.on("request", (request) => {
            if (request.resourceType() === "script") loaded.push(new URL(request.url()).pathname);
          });
        },
      });
      await opened.close();
      return loaded;
    };
    expect(await scripts("main")).toEqual(["/main.js"]);
    // An on-demand view may share a chunk with the other one (never with the entry), but never loads the other view.
    const about = await scripts("about");
    expect(about[0]).toBe("/main.js");
    expect(about.filter((path) => /^\/AboutWindow-[\w-]+\.js$/.test(path))).toHaveLength(1);
    expect(about.filter((path) => path.startsWith("/AgentWindowApp-"))).toEqual([]);
    const agent = await scripts("agent");
    expect(agent[0]).toBe("/main.js");
    expect(agent.filter((path) => /^\/AgentWindowApp-[\w-]+\.js$/.test(path))).toHaveLength(1);
    expect(agent.filter((path) => path.startsWith("/AboutWindow-"))).toEqual([]);
  });

  it("shows the error panel when a view's module fails to load, and Retry loads it", async () => {
    let blocked = true;
    const opened = await harness.openView({
      view: "about",
      commands: ABOUT_COMMANDS,
      beforeLoad: (page) =>
        page.route(/\/AboutWindow-[\w-]+\.js$/, (route) => (blocked ? route.abort("failed") : route.continue())),
    });
    const panel = opened.page.getByRole("alert");
    await panel.getByText("This view could not be loaded").waitFor();
    await opened.screenshot("view-about-load-failure");
    expect((await opened.problems()).violations).toEqual([]);
    expect((await opened.problems()).failedRequests).toEqual([expect.stringMatching(/AboutWindow-[\w-]+\.js: net::ERR_FAILED$/)]);

    blocked = false;
    await opened.page.getByRole("button", { name: "Retry" }).click();
    await opened.page.getByText("Version 0.1.2").waitFor({ state: "visible" });
    expect(await panel.count()).toBe(0);
    // Only an agent window holds the keys typed into it until its page is ready.
    expect(opened.invocations().map((call) => call.command)).not.toContain("agent_window_ready");
    await opened.close();
  });

  it("an agent view whose module fails to load says it can take the keys as its error panel shows, and once only", async () => {
    let blocked = true;
    const opened = await harness.openView({
      view: "agent",
      commands: new StubChatService().commands(),
      beforeLoad: (page) =>
        page.route(/\/AgentWindowApp-[\w-]+\.js$/, (route) => (blocked ? route.abort("failed") : route.continue())),
    });
    const readies = () => opened.invocations().filter((call) => call.command === "agent_window_ready").length;
    await opened.page.getByRole("alert").getByText("This view could not be loaded").waitFor();
    await expect.poll(readies).toBe(1);

    // Retried, the chat loads with the caret in its message field; the page has said it already.
    blocked = false;
    await opened.page.getByRole("button", { name: "Retry" }).click();
    await opened.page.getByText("What would you like to do today Ada?").waitFor({ state: "visible" });
    await opened.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(readies()).toBe(1);
    await opened.close();
  });
});
