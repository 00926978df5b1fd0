// The agent window's page in jsdom, the core faked at the host object: a new agent window holds the keys typed into
// it until the page says it can take what the person types, which it says once its message field has the caret, or
// once it shows why it cannot take a message.
import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore } from "../test/fakeCore";

const SESSION = {
  profile: { id: "u-ada", workspaceId: "w-studio", email: "ada@example.test", desktopEpoch: 3, fullName: "Ada Lovelace" },
  apiBaseUrl: "https://api.test/",
  fennelwick: { id: "board", name: "Board" },
};

// The service as the page reads it before the chat shows: the mini-app's agents, and empty lists elsewhere.
function service(input: RequestInfo | URL) {
  const body = String(input) === "/api/subagents" ? { success: true, subagents: [] } : [];
  return Promise.resolve(new Response(JSON.stringify(body), { status: 200 }));
}

/** The page as loaded into a new window: its modules afresh, as the page says it is ready once in its life. */
async function renderPage() {
  const { AgentWindowApp } = await import("./AgentWindowApp");
  render(<AgentWindowApp />);
}

beforeEach(() => {
  vi.resetModules();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the agent window's page", () => {
  it("says it is ready once, with the caret already in the message field", async () => {
    const focusedWhenReady: (string | null)[] = [];
    const core = installFakeCore({
      agent_window_session: () => SESSION,
      list_fennelwick_windows: () => [],
      agent_window_ready: () => {
        focusedWhenReady.push(document.activeElement?.getAttribute("aria-label") ?? null);
        return null;
      },
    });
    vi.stubGlobal("fetch", vi.fn(service));
    await renderPage();
    await waitFor(() => expect(focusedWhenReady).toHaveLength(1));
    expect(focusedWhenReady).toEqual(["Message"]);
    expect(screen.getByLabelText("Message")).toBe(document.activeElement);
    // The chat's own loads go on; the page does not say it again.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(core.commands().filter((command) => command === "agent_window_ready")).toHaveLength(1);
  });

  it("says it is ready when it shows why it has no chat", async () => {
    const core = installFakeCore({
      agent_window_session: () => {
        throw "This agent window is no longer available. Close it and ask again.";
      },
      agent_window_ready: () => null,
    });
    await renderPage();
    await screen.findByText("This agent window is no longer available. Close it and ask again.");
    await waitFor(() => expect(core.commands()).toContain("agent_window_ready"));
  });
});
