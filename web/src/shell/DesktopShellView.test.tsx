import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { DesktopShellView } from "./DesktopShellView";
import { viewFromSearch } from "./viewChoice";

// Without a desktop host the main view ends on its sign-in screen.
const MAIN = "Welcome to Mireva";
// Without a desktop host the agent view cannot ask for its session and offers to try again.
const AGENT = "Retry";
// The About page's footer names the publisher.
const ABOUT = /Mireva AI$/;

describe("the page's view", () => {
  it.each([
    ["?view=agent", AGENT],
    ["?view=about", ABOUT],
    ["?view=AGENT", MAIN],
    ["?view=", MAIN],
    ["", MAIN],
    ["?view=settings", MAIN],
    ["?lang=en&view=about", ABOUT],
    ["?view=%61bout", ABOUT],
  ])("for index.html%s is the one that says %j", async (search, text) => {
    render(<DesktopShellView view={viewFromSearch(search)} />);
    // The agent view's module (the chat with its Markdown renderer) takes jsdom a while to load.
    expect(await screen.findByText(text, {}, { timeout: 15_000 })).toBeTruthy();
    for (const other of [MAIN, AGENT, ABOUT].filter((t) => t !== text)) {
      expect(screen.queryByText(other)).toBeNull();
    }
  });

  it("shows the loading view while an on-demand view loads", async () => {
    render(<DesktopShellView view="agent" />);
    expect(screen.getByLabelText("Loading desktop")).toBeTruthy();
    await screen.findByText(AGENT, {}, { timeout: 15_000 });
    expect(screen.queryByLabelText("Loading desktop")).toBeNull();
  });

  it("renders the main view as part of the entry, with no on-demand module", async () => {
    render(<DesktopShellView view="main" />);
    expect(await screen.findByText(MAIN)).toBeTruthy();
    expect(screen.getByText(/The native host is not available/)).toBeTruthy();
  });
});
