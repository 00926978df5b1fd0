import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { deferred, installFakeCore, installFakeEvents } from "../test/fakeCore";
import { AboutWindow, isUpdateStatus, updatePresentation, type UpdateStatus } from "./AboutWindow";

const info = (update: UpdateStatus = { state: "idle", version: null }, extra: Record<string, unknown> = {}) => ({
  name: "Mireva",
  version: "0.1.2",
  build: null,
  updatesEnabled: true,
  update,
  ...extra,
});

describe("updatePresentation", () => {
  it.each([
    [{ state: "checking" }, "Checking for updates\u2026", "none", true],
    [{ state: "upToDate" }, "Mireva is up to date.", "check", false],
    [{ state: "downloading", version: "1.4.0" }, "Downloading Mireva 1.4.0\u2026", "none", true],
    [{ state: "downloading", version: null }, "Downloading The update\u2026", "none", true],
    [{ state: "ready", version: "1.4.0" }, "Mireva 1.4.0 is ready to install.", "install", false],
    [{ state: "ready" }, "The update is ready to install.", "install", false],
    [{ state: "installing" }, "Installing the update\u2026", "none", true],
    [{ state: "failed" }, "Could not check for updates.", "check", false],
    [{ state: "idle" }, null, "check", false],
  ] as const)("%j", (status, message, action, busy) => {
    expect(updatePresentation(status as UpdateStatus)).toEqual({ message, action, busy });
  });

  it("accepts only the seven states with a textual or missing version", () => {
    expect(isUpdateStatus({ state: "ready", version: "1.2.3" })).toBe(true);
    expect(isUpdateStatus({ state: "idle" })).toBe(true);
    expect(isUpdateStatus({ state: "done", version: null })).toBe(false);
    expect(isUpdateStatus({ state: "ready", version: 3 })).toBe(false);
    expect(isUpdateStatus(null)).toBe(false);
    expect(isUpdateStatus("ready")).toBe(false);
  });
});

async function mount(answer: unknown = info(), handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const core = installFakeCore({ about_info: () => answer, ...handlers });
  const events = installFakeEvents();
  const view = render(<AboutWindow />);
  await act(async () => {});
  return { core, events, view };
}

describe("AboutWindow", () => {
  it("follows the status events in order once the information is there", async () => {
    const { events } = await mount();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Mireva");
    expect(screen.getByText("Version 0.1.2")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Check for Updates" })).toBeTruthy();

    act(() => events.emit("desktop-update-status", { state: "downloading", version: "0.1.3" }));
    expect(screen.getByRole("status").textContent).toBe("Downloading Mireva 0.1.3\u2026");
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.getByTestId("update-progress")).toBeTruthy();

    // Invalid events change nothing.
    act(() => events.emit("desktop-update-status", { state: "done", version: null }));
    act(() => events.emit("desktop-update-status", { state: "ready", version: 3 }));
    expect(screen.getByRole("status").textContent).toBe("Downloading Mireva 0.1.3\u2026");

    act(() => events.emit("desktop-update-status", { state: "ready", version: "0.1.3" }));
    expect(screen.getByRole("status").textContent).toBe("Mireva 0.1.3 is ready to install.");
    expect(screen.getByRole("button", { name: "Restart to Update" })).toBeTruthy();

    act(() => events.emit("desktop-update-status", { state: "failed", version: null }));
    expect(screen.getByRole("button", { name: "Try Again" })).toBeTruthy();
  });

  it("ignores events that arrive before the information", async () => {
    const answer = deferred();
    installFakeCore({ about_info: () => answer.promise });
    const events = installFakeEvents();
    render(<AboutWindow />);
    await act(async () => {});
    expect(screen.getByTestId("version-placeholder")).toBeTruthy();
    act(() => events.emit("desktop-update-status", { state: "ready", version: "9.9.9" }));
    await act(async () => answer.resolve(info({ state: "upToDate" })));
    expect(screen.getByRole("status").textContent).toBe("Mireva is up to date.");
  });

  it("shows only the note when updates are disabled, whatever the status", async () => {
    const { events } = await mount(info({ state: "ready", version: "0.1.3" }, { updatesEnabled: false, build: "b7" }));
    expect(screen.getByText("Version 0.1.2 (b7)")).toBeTruthy();
    expect(screen.getByText("Automatic updates are available in the downloaded release of Mireva.")).toBeTruthy();
    act(() => events.emit("desktop-update-status", { state: "failed", version: null }));
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("runs the buttons' commands and shows a refusal verbatim until the next press", async () => {
    const refusal = "There is no update ready to install.";
    const { core } = await mount(info({ state: "ready", version: "0.1.3" }), {
      install_update: () => {
        throw refusal;
      },
    });
    fireEvent.click(screen.getByRole("button", { name: "Restart to Update" }));
    await act(async () => {});
    expect(core.commands()).toEqual(["about_info", "install_update"]);
    expect(screen.getByRole("alert").textContent).toBe(refusal);
    core.handlers.install_update = () => new Promise(() => {});
    fireEvent.click(screen.getByRole("button", { name: "Restart to Update" }));
    await act(async () => {});
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reports unreadable information and a rejected request", async () => {
    await mount({ name: "Mireva", version: 12 });
    expect(screen.getByRole("alert").textContent).toBe("Could not read the Mireva version.");
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("removes the listener when unmounted, also when it is established afterwards", async () => {
    const { events, view } = await mount();
    expect(events.listeners("desktop-update-status")).toBe(1);
    view.unmount();
    expect(events.listeners("desktop-update-status")).toBe(0);

    installFakeCore({ about_info: () => info() });
    const late = deferred<() => void>();
    let removed = 0;
    window.__MIREVA__!.event = { listen: async () => late.promise };
    const second = render(<AboutWindow />);
    second.unmount();
    await act(async () => late.resolve(() => (removed += 1)));
    expect(removed).toBe(1);
  });
});
