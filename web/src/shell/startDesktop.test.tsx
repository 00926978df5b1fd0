import { act, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installDesktopFetch } from "../bridge/desktopFetch";
import { MISSING_ROOT_TEXT, startDesktop } from "./startDesktop";

vi.mock("../bridge/desktopFetch", () => ({ installDesktopFetch: vi.fn() }));

afterEach(() => {
  document.body.innerHTML = "";
});

describe("startDesktop", () => {
  it("stops with its error and renders nothing when the page has no root", () => {
    document.body.innerHTML = `<div id="app"></div>`;
    expect(() => startDesktop(document, "?view=about")).toThrow(MISSING_ROOT_TEXT);
    expect(document.body.innerHTML).toBe(`<div id="app"></div>`);
    // The API bridge is installed first, whatever happens after.
    expect(installDesktopFetch).toHaveBeenCalledTimes(1);
  });

  it("renders the view of the URL into the root", async () => {
    document.body.innerHTML = `<div id="root"></div>`;
    const root = startDesktop(document, "?view=agent");
    expect(await screen.findByRole("button", { name: "Retry" }, { timeout: 15_000 })).toBeTruthy();
    act(() => root.unmount());
  });
});
