import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NO_PROBLEMS, startPageHarness, type PageHarness } from "./harness";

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
    ["about", "The About view is not built yet."],
    ["agent", "The agent view is not built yet."],
  ])("%s renders with no policy violation and no console error", async (view, text) => {
    const opened = await harness.openView({ view });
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
    expect(await scripts("about")).toEqual(["/main.js", expect.stringMatching(/^\/AboutWindow-[\w-]+\.js$/)]);
    expect(await scripts("agent")).toEqual(["/main.js", expect.stringMatching(/^\/AgentWindowApp-[\w-]+\.js$/)]);
  });

  it("shows the error panel when a view's module fails to load, and Retry loads it", async () => {
    let blocked = true;
    const opened = await harness.openView({
      view: "about",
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
    await opened.page.getByText("The About view is not built yet.").waitFor({ state: "visible" });
    expect(await panel.count()).toBe(0);
    await opened.close();
  });
});
