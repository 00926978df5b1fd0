import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NO_PROBLEMS, startPageHarness, type PageHarness } from "./harness";

let harness: PageHarness;
beforeAll(async () => {
  harness = await startPageHarness();
});
afterAll(async () => {
  await harness?.close();
});

const aboutInfo = (updatesEnabled = true) => ({
  result: { name: "Mireva", version: "0.1.2", build: null, updatesEnabled, update: { state: "idle", version: null } },
});

describe("the About page in Chromium", () => {
  it("shows every update state as the events arrive, and its buttons run their commands", async () => {
    const about = await harness.openView({
      view: "about",
      commands: { about_info: aboutInfo(), check_for_updates: { result: null }, install_update: { pending: true } },
    });
    const page = about.page;
    await page.getByText("Version 0.1.2").waitFor();
    await page.getByRole("button", { name: "Check for Updates" }).waitFor();
    await about.screenshot("about-idle");
    await page.getByRole("button", { name: "Check for Updates" }).click();

    const states: [string, unknown, string][] = [
      ["checking", { state: "checking", version: null }, "Checking for updates\u2026"],
      ["downloading", { state: "downloading", version: "0.1.3" }, "Downloading Mireva 0.1.3\u2026"],
      ["ready", { state: "ready", version: "0.1.3" }, "Mireva 0.1.3 is ready to install."],
      ["installing", { state: "installing", version: null }, "Installing the update\u2026"],
      ["failed", { state: "failed", version: null }, "Could not check for updates."],
      ["up-to-date", { state: "upToDate", version: null }, "Mireva is up to date."],
    ];
    for (const [name, status, text] of states) {
      await about.emit("desktop-update-status", status);
      await page.getByRole("status").getByText(text).waitFor();
      if (name === "ready") await page.getByRole("button", { name: "Restart to Update" }).click();
      if (name === "failed") await page.getByRole("button", { name: "Try Again" }).waitFor();
      await about.screenshot(`about-${name}`);
    }
    expect(about.invocations().map((call) => call.command)).toEqual(["about_info", "check_for_updates", "install_update"]);
    expect(await about.problems()).toEqual(NO_PROBLEMS);
    await about.close();
  });

  it("shows a refusal as an alert, and only the note when updates are disabled", async () => {
    const refused = await harness.openView({
      view: "about",
      commands: {
        about_info: aboutInfo(),
        check_for_updates: { error: "Automatic updates are not available for this copy of Mireva." },
      },
    });
    await refused.page.getByRole("button", { name: "Check for Updates" }).click();
    await refused.page.getByRole("alert").getByText("Automatic updates are not available for this copy of Mireva.").waitFor();
    await refused.screenshot("about-refused");
    await refused.close();

    const disabled = await harness.openView({ view: "about", commands: { about_info: aboutInfo(false) } });
    await disabled.page.getByText("Automatic updates are available in the downloaded release of Mireva.").waitFor();
    await disabled.emit("desktop-update-status", { state: "ready", version: "0.1.3" });
    expect(await disabled.page.getByRole("button").count()).toBe(0);
    await disabled.screenshot("about-disabled");
    expect(await disabled.problems()).toEqual(NO_PROBLEMS);
    await disabled.close();
  });
});
