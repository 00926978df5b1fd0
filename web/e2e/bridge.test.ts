// The desktop API bridge and the link interceptor in Chromium under the application's policy: the shipped
// pages hand their fetch to the bridge, and a page with links sends them to the core instead of navigating.
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildFixtureScript } from "./fixtureScript.mjs";
import { NO_PROBLEMS, startPageHarness, type OpenedPage, type PageHarness } from "./harness";
import { SIGNED_OUT_MAIN } from "./mainCommands";

const SIGNED_URL = "https://storage.example.com/files/f1.pdf?sig=abc";

const LINK_PAGE = `<!DOCTYPE html>
<html lang="en">
  <head><meta charset="UTF-8" /><title>Links</title></head>
  <body>
    <p id="failure"></p>
    <a id="deployment" href="/workspace/settings?tab=members#top">Settings</a>
    <a id="external" href="https://docs.example.com/guide" target="_blank">Guide</a>
    <a id="file" href="/api/llm/v2/chat/files/f1/preview">report.pdf</a>
    <script type="module" src="/fixture/link-page.js"></script>
  </body>
</html>`;

/** Builds the test page's script in memory, so nothing of it reaches the shipped dist/. */
const buildLinkPageScript = () => buildFixtureScript(fileURLToPath(new URL("fixtures/linkPage.ts", import.meta.url)), "link-page.js");

let harness: PageHarness;
beforeAll(async () => {
  harness = await startPageHarness({
    extraFiles: { "/fixture/links.html": LINK_PAGE, "/fixture/link-page.js": await buildLinkPageScript() },
  });
});
afterAll(async () => {
  await harness?.close();
});

const openExternalCalls = (opened: OpenedPage) =>
  opened.invocations().filter((call) => call.command === "open_external").map((call) => call.args);

describe("the desktop API bridge in the shipped pages", () => {
  it.each(["main", "about", "agent"])("the %s page's fetch refuses API requests until a session enables it", async (view) => {
    // The agent page enables its bridge only with the session the core answers; here the core refuses it.
    const commands =
      view === "main"
        ? SIGNED_OUT_MAIN
        : view === "about"
          ? { about_info: { result: null } }
          : { agent_window_session: { error: "Sign in to Mireva to use this agent." }, agent_window_ready: { result: null } };
    const opened = await harness.openView({ view, commands });
    const outcome = await opened.page.evaluate(() =>
      fetch("/api/profile").then(
        (response) => `answered ${response.status}`,
        (error: Error) => error.message,
      ),
    );
    expect(outcome).toBe("Your account changed. Please retry this action.");
    expect(opened.invocations().map((call) => call.command)).not.toContain("cloud_request");
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });
});

describe("clicked links in Chromium", () => {
  it("go to the core as open_external, and the page stays where it is", async () => {
    const opened = await harness.openPath("/fixture/links.html?session=7", {
      commands: {
        open_external: { result: null },
        cloud_request: () => ({
          result: { status: 200, body: JSON.stringify({ url: SIGNED_URL }), content_type: "application/json" },
        }),
      },
    });
    const { page } = opened;
    await page.locator("body[data-ready]").waitFor({ state: "attached" });
    const startUrl = page.url();
    let navigations = 0;
    page.on("framenavigated", () => (navigations += 1));
    const newPages: string[] = [];
    page.context().on("page", (other) => newPages.push(other.url()));

    await page.click("#deployment");
    await expect.poll(() => openExternalCalls(opened)).toEqual([{ url: "https://app.mireva.test/workspace/settings?tab=members" }]);

    await page.click("#external", { button: "middle" });
    await page.click("#external");
    await expect.poll(() => openExternalCalls(opened).length).toBe(3);
    expect(openExternalCalls(opened).slice(1)).toEqual([
      { url: "https://docs.example.com/guide" },
      { url: "https://docs.example.com/guide" },
    ]);

    await page.click("#file");
    await expect.poll(() => openExternalCalls(opened).length).toBe(4);
    expect(opened.invocations().slice(-2)).toEqual([
      {
        command: "cloud_request",
        args: { request: { method: "GET", path: "/api/llm/v2/chat/files/f1/download" }, sessionEpoch: 7 },
      },
      { command: "open_external", args: { url: SIGNED_URL } },
    ]);

    await page.click("#file", { button: "right" });
    expect(page.url()).toBe(startUrl);
    expect(navigations).toBe(0);
    expect(newPages).toEqual([]);
    expect(await page.locator("#failure").textContent()).toBe("");
    expect(openExternalCalls(opened).length).toBe(4);
    await opened.screenshot("bridge-links");
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("shows the core's refusal through the failure callback", async () => {
    const opened = await harness.openPath("/fixture/links.html", {
      commands: { open_external: { error: "Could not open the link" } },
    });
    await opened.page.locator("body[data-ready]").waitFor({ state: "attached" });
    await opened.page.click("#external");
    await opened.page.getByText("Could not open the link").waitFor();
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });
});
