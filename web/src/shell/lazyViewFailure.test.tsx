import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeCore } from "../test/fakeCore";
import { DesktopShellView } from "./DesktopShellView";

// The About view's module fails to load once (as a broken or missing chunk would), then loads.
const moduleLoads = vi.hoisted(() => ({ count: 0 }));
vi.mock("../views/AboutWindow", () => {
  moduleLoads.count += 1;
  if (moduleLoads.count === 1) throw new Error("Failed to fetch dynamically imported module");
  return { AboutWindow: () => <p>About view loaded</p> };
});

describe("an on-demand view whose module fails to load", () => {
  it("ends in the error panel, and Retry loads the module again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const core = installFakeCore();
    render(<DesktopShellView view="about" />);

    expect(await screen.findByRole("alert")).toBeTruthy();
    expect(screen.getByText("This view could not be loaded")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("About view loaded")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(moduleLoads.count).toBe(2);
    // Only an agent window holds keys until its page is ready; the About window's panel tells the core nothing.
    expect(core.commands()).toEqual([]);
  });
});
