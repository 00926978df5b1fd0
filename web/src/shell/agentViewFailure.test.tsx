// The agent window's page when its view fails: a new agent window holds the keys typed into it until the page says it
// can take them, so the error panel that replaces the view says so as it shows, once for the page.
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useEffect, useState } from "react";
import { beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { installFakeCore } from "../test/fakeCore";

// How the agent view's module behaves in the test at hand. A module that loaded stays loaded for the file, so the
// view reads at render time what it does; each test loads the page's own modules afresh (`vi.resetModules`).
const agentView = vi.hoisted(() => ({ kind: "fails to load" as "fails to load" | "throws" | "says it is ready, then throws" }));
vi.mock("../views/AgentWindowApp", () => {
  if (agentView.kind === "fails to load") throw new Error("Failed to fetch dynamically imported module");
  function AgentWindowApp() {
    const [broken, setBroken] = useState(agentView.kind === "throws");
    useEffect(() => {
      if (agentView.kind === "says it is ready, then throws") void import("../native/agentWindowReady").then((page) => page.reportAgentWindowReady());
    }, []);
    if (broken) throw new Error("The chat could not render");
    return <button onClick={() => setBroken(true)}>Break the chat</button>;
  }
  return { AgentWindowApp };
});

/** The fake core, noting for each ready whether the error panel was on the page when it came. */
function coreNotingThePanel() {
  const panelShownAtReady: boolean[] = [];
  const core = installFakeCore({
    agent_window_ready: () => {
      panelShownAtReady.push(screen.queryByText("This view could not be loaded") !== null);
      return null;
    },
  });
  return { core, panelShownAtReady, readies: () => core.commands().filter((command) => command === "agent_window_ready").length };
}

async function renderPage(view: "agent" | "about" | "main") {
  const { DesktopShellView } = await import("./DesktopShellView");
  render(<DesktopShellView view={view} />);
}

beforeEach(() => {
  vi.resetModules();
  // React reports the errors a boundary caught; these views fail on purpose.
  vi.spyOn(console, "error").mockImplementation(() => {});
  const swallow = (event: ErrorEvent) => event.preventDefault();
  window.addEventListener("error", swallow);
  onTestFinished(() => window.removeEventListener("error", swallow));
});

describe("an agent view that fails", () => {
  it.each(["fails to load", "throws"] as const)("%s: its error panel lets the held keys through as it shows", async (kind) => {
    agentView.kind = kind;
    const { panelShownAtReady, readies } = coreNotingThePanel();
    await renderPage("agent");
    await screen.findByRole("alert");
    await waitFor(() => expect(panelShownAtReady).toEqual([true]));

    // Retried and failing again, the page has said it already.
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await screen.findByRole("alert");
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(readies()).toBe(1);
  });

  it("a chat that said it was ready, broke and came back on Retry has the page say it once", async () => {
    agentView.kind = "says it is ready, then throws";
    const { panelShownAtReady, readies } = coreNotingThePanel();
    await renderPage("agent");
    await waitFor(() => expect(panelShownAtReady).toEqual([false]));
    fireEvent.click(screen.getByRole("button", { name: "Break the chat" }));
    await screen.findByRole("alert");
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await screen.findByRole("button", { name: "Break the chat" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(panelShownAtReady).toEqual([false]);
    expect(readies()).toBe(1);
  });
});
