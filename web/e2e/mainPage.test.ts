// The main page in Chromium with the stubbed host: sign-in and the deployment picker driven by clicks and
// keys, under the application's policy, with a screenshot of each screen.
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NO_PROBLEMS, startPageHarness, type CommandTable, type OpenedPage, type PageHarness } from "./harness";
import { SIGNED_OUT_MAIN } from "./mainCommands";

const PROFILE = {
  id: "u-ada",
  workspaceId: "w-studio",
  workspaceName: "Studio",
  email: "ada@example.test",
  fullName: "Ada Park",
  desktopEpoch: 2,
};
const MAIN = { key: "main", name: "Mireva", host: "app.mireva.test", url: "https://app.mireva.test/", builtIn: true, selected: true };
const LAB = { key: "lab", name: "Lab deployment", host: "lab.example.test", url: "https://lab.example.test/", builtIn: false, selected: false };
const config = (deployments: object[], canAddDeployments = true) => ({
  apiBaseUrl: "https://app.mireva.test/",
  nativeLauncher: false,
  canAddDeployments,
  deployments,
});

function signedOut(extra: CommandTable = {}): CommandTable {
  return { ...SIGNED_OUT_MAIN, desktop_config: { result: config([MAIN, LAB]) }, ...extra };
}

let harness: PageHarness;
beforeAll(async () => {
  harness = await startPageHarness();
});
afterAll(async () => {
  await harness?.close();
});

const commandsOf = (opened: OpenedPage) => opened.invocations().map((call) => call.command);

/** Presses Tab until the locator holds the focus; fails after a dozen steps. */
async function tabTo(page: Page, target: Locator) {
  for (let step = 0; step < 12; step += 1) {
    await page.keyboard.press("Tab");
    if (await target.evaluate((element) => element === document.activeElement)) return;
  }
  throw new Error(`Tab never reached ${target}`);
}

/** Where an element's top edge is in the window. */
const topOf = (target: Locator) => target.evaluate((element) => Math.round(element.getBoundingClientRect().top));

/** The focused element draws a visible focus indicator (an outline or a ripple-free focus style). */
const focusVisible = (target: Locator) =>
  target.evaluate((element) => {
    const style = getComputedStyle(element);
    return element.matches(":focus-visible") || element.classList.contains("Mui-focusVisible")
      ? style.outlineStyle !== "none" || element.querySelector(".MuiTouchRipple-child") !== null || style.boxShadow !== "none"
      : false;
  });

describe("the main page's sign-in in Chromium", () => {
  it("signs in from the keyboard: the button, the wait, then the signed-in shell; no layout jump", async () => {
    const opened = await harness.openView({
      commands: signedOut({
        auth_login: { result: null },
        // The signed-in shell keeps the application menu in step: its workspace list and its pushes.
        cloud_request: { result: { status: 200, body: "[]", content_type: "application/json" } },
        sync_account_menu: { result: null },
      }),
    });
    const { page } = opened;
    const region = page.getByRole("region", { name: "Mireva sign-in" });
    await region.waitFor();
    const title = page.getByText("Welcome to Mireva");
    const button = page.getByRole("button", { name: "Sign in with Mireva" });
    const titleTop = await topOf(title);
    const buttonTop = await topOf(button);
    await opened.screenshot("main-signed-out");

    await tabTo(page, button);
    expect(await focusVisible(button)).toBe(true);
    await opened.screenshot("main-signed-out-focus");
    await page.keyboard.press("Enter");
    const waiting = page.getByRole("status").filter({ hasText: "Complete sign-in in your browser, then return to Mireva." });
    await waiting.waitFor();
    expect(await topOf(title)).toBe(titleTop);
    expect(Math.abs((await topOf(waiting)) - buttonTop)).toBeLessThanOrEqual(8);
    expect(await page.getByRole("button", { name: /^Deployment, / }).isDisabled()).toBe(true);
    await opened.screenshot("main-signing-in");

    opened.setCommand("auth_status", { result: PROFILE });
    // Without the native launcher the signed-in page is the dock; opened, it names the workspace.
    const shell = page.getByRole("region", { name: "Fennelwick dock" });
    await shell.getByRole("button", { name: "Expand Fennelwick dock" }).click();
    await shell.getByText("Studio").waitFor();
    await opened.screenshot("main-signed-in");

    const commands = commandsOf(opened);
    expect(commands.slice(0, 2).sort()).toEqual(["auth_status", "desktop_config"]);
    expect(commands).toContain("auth_login");
    expect(commands.filter((c) => c === "auth_login")).toHaveLength(1);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("Cancel during the wait signs out and brings the button back; a failed callback shows its text", async () => {
    const opened = await harness.openView({
      commands: signedOut({ auth_login: { result: null }, auth_logout: { result: null } }),
    });
    const { page } = opened;
    await page.getByRole("button", { name: "Sign in with Mireva" }).click();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Sign in with Mireva" }).waitFor();
    expect(commandsOf(opened)).toContain("auth_logout");

    opened.setCommand("auth_status", { error: "Sign-in failed: The request was denied." });
    const titleTop = await topOf(page.getByText("Welcome to Mireva"));
    await page.getByRole("button", { name: "Sign in with Mireva" }).click();
    const alert = page.getByRole("alert");
    await alert.getByText("Sign-in failed: The request was denied.").waitFor();
    await page.getByRole("button", { name: "Sign in with Mireva" }).waitFor();
    expect(await topOf(page.getByText("Welcome to Mireva"))).toBe(titleTop);
    await opened.screenshot("main-sign-in-error");

    await page.getByRole("button", { name: "Dismiss error" }).click();
    await alert.waitFor({ state: "detached" });
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("stays readable at 200 % text: nothing is cut off sideways and the button scrolls into reach", async () => {
    const opened = await harness.openView({ commands: signedOut({ auth_login: { result: null } }) });
    const { page } = opened;
    const region = page.getByRole("region", { name: "Mireva sign-in" });
    await region.waitFor();
    // Text scaling as the desktop does it: every font twice as large, the window unchanged.
    await page.addStyleTag({ content: "html { zoom: 2; }" });
    const overflow = await region.evaluate((element) => element.scrollWidth - element.clientWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    await opened.screenshot("main-signed-out-200");
    const note = page.getByText("You’ll return here when you’re done.", { exact: false });
    await note.scrollIntoViewIfNeeded();
    expect(await note.isVisible()).toBe(true);
    await page.getByRole("button", { name: "Sign in with Mireva" }).click();
    await page.getByText("Complete sign-in in your browser, then return to Mireva.").waitFor();
    await opened.close();
  });
});

describe("the deployment picker in Chromium", () => {
  it("selects another deployment from the keyboard and follows the core's events", async () => {
    const opened = await harness.openView({ commands: signedOut({ select_deployment: { result: null } }) });
    const { page } = opened;
    const picker = page.getByRole("button", { name: "Deployment, Mireva, app.mireva.test" });
    await picker.waitFor();
    await tabTo(page, picker);
    expect(await focusVisible(picker)).toBe(true);
    // While the menu is open the rest of the page is hidden from assistive technology, the picker too.
    const pickerBox = await picker.boundingBox();
    await page.keyboard.press("Enter");
    const menu = page.getByRole("menu");
    await menu.waitFor();
    const items = menu.getByRole("menuitem");
    expect(await items.allTextContents()).toEqual(["Mireva" + "app.mireva.test", "Lab deployment" + "lab.example.test", "Add deployment…"]);
    // The menu's surface, which holds the list, measured once its opening animation has ended.
    const paper = page.locator(".MuiMenu-paper");
    await page.waitForFunction(() => getComputedStyle(document.querySelector(".MuiMenu-paper")!).transform === "none");
    const menuBox = await paper.boundingBox();
    expect(menuBox!.width).toBeGreaterThanOrEqual(Math.min(pickerBox!.width, 320) - 1);
    expect(menuBox!.width).toBeLessThanOrEqual(320);
    expect(menuBox!.y).toBeGreaterThanOrEqual(pickerBox!.y + pickerBox!.height);
    await opened.screenshot("main-deployment-menu");

    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await menu.waitFor({ state: "detached" });
    expect(opened.invocations().filter((call) => call.command === "select_deployment")).toEqual([
      { command: "select_deployment", args: { key: "lab" } },
    ]);

    // The core answers a selection only through its events: the new list, then the deployment change.
    opened.setCommand("desktop_config", { result: config([{ ...MAIN, selected: false }, { ...LAB, selected: true }]) });
    expect(await opened.emit("desktop-deployments-updated")).toBe(1);
    // Until the change is announced the account shown may still be the old deployment's: the page waits, with no
    // sign-in screen (and no button to press) for the new one.
    await page.getByRole("status", { name: "Loading desktop" }).waitFor();
    expect(await page.getByRole("button", { name: "Sign in with Mireva" }).count()).toBe(0);
    await opened.screenshot("main-deployment-switching");
    expect(await opened.emit("desktop-deployment-changed", { workspaceId: null, signIn: false })).toBe(1);
    const switched = page.getByRole("button", { name: "Deployment, Lab deployment, lab.example.test" });
    await switched.waitFor();
    await switched.click();
    await page.getByRole("menuitem", { name: "Remove Lab deployment…" }).waitFor();
    await opened.screenshot("main-deployment-switched-menu");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    // The menu leaves the accessibility tree as its closing fade begins; the screen is taken once it has gone.
    await paper.waitFor({ state: "detached" });
    await opened.screenshot("main-deployment-switched");
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("add and remove reach the core by clicks; a refusal shows the core's text", async () => {
    const opened = await harness.openView({
      commands: signedOut({
        desktop_config: { result: config([{ ...MAIN, selected: false }, { ...LAB, selected: true }]) },
        add_deployment: { result: null },
        remove_deployment: { error: "That deployment is no longer available." },
      }),
    });
    const { page } = opened;
    const picker = page.getByRole("button", { name: "Deployment, Lab deployment, lab.example.test" });
    await picker.click();
    await page.getByRole("menuitem", { name: "Add deployment…" }).click();
    await picker.click();
    await page.getByRole("menuitem", { name: "Remove Lab deployment…" }).click();
    await page.getByRole("alert").getByText("That deployment is no longer available.").waitFor();
    expect(opened.invocations().filter((call) => call.command.endsWith("_deployment"))).toEqual([
      { command: "add_deployment", args: {} },
      { command: "remove_deployment", args: { key: "lab" } },
    ]);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });
});
