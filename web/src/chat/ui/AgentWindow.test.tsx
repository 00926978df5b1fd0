// The chat surface's binding in jsdom: the real AgentWindow and chat session, the core faked at the host
// object and the service at the chat API.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { SWRConfig } from "swr";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore } from "../../test/fakeCore";
import type { ChatApi } from "../chatApi";
import { AgentWindow, WINDOW_LIST_INTERVAL_MS } from "./AgentWindow";

const ADA = { id: "u-ada", workspaceId: "w-studio", email: "ada@example.test", desktopEpoch: 3 };

function chatApi() {
  return {
    send: vi.fn<ChatApi["send"]>(async () => ({ chatId: "c-long" })),
    snapshot: vi.fn<ChatApi["snapshot"]>(async (chatId) => ({
      id: chatId,
      status: "running",
      canEdit: true,
      turns: [{ id: "t1", sequence: 1, actor: "user", status: "completed", blocks: [{ id: "b1", sequence: 0, type: "text", body: "Plan the release" }] }],
    })),
    olderTurns: vi.fn<ChatApi["olderTurns"]>(),
    cancel: vi.fn<ChatApi["cancel"]>(async () => undefined),
    compact: vi.fn<ChatApi["compact"]>(),
    fennelwick: vi.fn<ChatApi["fennelwick"]>(),
    subagent: vi.fn<ChatApi["subagent"]>(),
  };
}

function surface(props: {
  profile: typeof ADA;
  busy?: boolean;
  hidden?: boolean;
  onReady?: () => void;
  api: ReturnType<typeof chatApi>;
  focusOnOpen?: boolean;
  opening?: number;
}) {
  return (
    <SWRConfig value={{ provider: () => new Map() }}>
      <AgentWindow
        profile={props.profile}
        target={null}
        shareOrigin="https://api.test/"
        busy={props.busy ?? false}
        hidden={props.hidden}
        onReady={props.onReady}
        api={props.api}
        focusOnOpen={props.focusOnOpen}
        opening={props.opening}
      />
    </SWRConfig>
  );
}

let windowList: () => unknown;
beforeEach(() => {
  windowList = () => [];
  installFakeCore({ list_fennelwick_windows: () => windowList() });
  // The lists the composer reads: none of them matters here.
  vi.stubGlobal("fetch", vi.fn(async () => new Response("[]", { status: 200 })));
});
afterEach(() => {
  vi.unstubAllGlobals();
});

async function startTask(api: ReturnType<typeof chatApi>) {
  fireEvent.change(await screen.findByLabelText("Message"), { target: { value: "Plan the release" } });
  fireEvent.click(screen.getByRole("button", { name: "Send" }));
  await screen.findByRole("button", { name: "Stop" });
  await waitFor(() => expect(api.snapshot).toHaveBeenCalledWith("c-long", expect.any(AbortSignal)));
}

describe("the agent surface", () => {
  it("keeps a working chat through a busy page and a failed window-list poll, and reports ready to each new opener", async () => {
    const api = chatApi();
    const first = vi.fn();
    const view = render(surface({ profile: ADA, onReady: first, api }));
    await startTask(api);
    await waitFor(() => expect(first).toHaveBeenCalledTimes(1));

    view.rerender(surface({ profile: ADA, busy: true, onReady: first, api }));
    view.rerender(surface({ profile: ADA, busy: false, onReady: first, api }));
    windowList = () => {
      throw "The window list is not available.";
    };
    // The next poll fails; what counts is what the surface shows once it has handled that failure.
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await waitFor(() => expect(warn).toHaveBeenCalledWith("The window list could not be refreshed", expect.anything()), {
      timeout: WINDOW_LIST_INTERVAL_MS * 5,
    });
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
    expect(screen.queryByText("The window list is not available.")).toBeNull();
    expect(api.cancel).not.toHaveBeenCalled();

    const second = vi.fn();
    view.rerender(surface({ profile: ADA, onReady: second, api }));
    await waitFor(() => expect(second).toHaveBeenCalledTimes(1));
    expect(first).toHaveBeenCalledTimes(1);
    expect(api.send).toHaveBeenCalledTimes(1);

    // Only the surface going away (a change of session) stops the task.
    view.unmount();
    expect(api.cancel).toHaveBeenCalledWith("c-long");
  });

  it("opened for the user, puts the caret in the message field once the chat shows; reloaded, leaves it", async () => {
    // A chat remembered from before is loaded first.
    const profile = { ...ADA, workspaceId: "w-caret" };
    const api = chatApi();
    const first = render(surface({ profile, api }));
    await startTask(api);
    first.unmount();
    (document.activeElement as HTMLElement | null)?.blur();

    const opened = render(surface({ profile, api, focusOnOpen: true }));
    await screen.findByText("Plan the release");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Message")));
    opened.unmount();

    const reloaded = render(surface({ profile, api, focusOnOpen: false }));
    await screen.findByText("Plan the release");
    const field = screen.getByLabelText("Message");
    await act(async () => undefined);
    expect(document.activeElement).not.toBe(field);
    reloaded.unmount();
  });

  it("shown again for the user, takes the caret back to the message field from another control", async () => {
    const api = chatApi();
    const view = render(surface({ profile: ADA, api, focusOnOpen: true, opening: 1 }));
    const field = (await screen.findByLabelText("Message")) as HTMLTextAreaElement;
    await waitFor(() => expect(document.activeElement).toBe(field));

    // Between two showings the user put the focus on a control of the page: the next showing takes it back.
    const newChat = screen.getByRole("button", { name: "New chat" });
    newChat.focus();
    view.rerender(surface({ profile: ADA, api, focusOnOpen: true, opening: 2 }));
    await waitFor(() => expect(document.activeElement).toBe(field));
  });

  it("a window list that fails before the chat shows is the surface's failure", async () => {
    windowList = () => {
      throw "The window list is not available.";
    };
    const onReady = vi.fn();
    render(surface({ profile: ADA, onReady, api: chatApi() }));
    await screen.findByText("The window list is not available.");
    await waitFor(() => expect(onReady).toHaveBeenCalledTimes(1));
  });

  it.each([
    ["another account", { id: "u-grace", workspaceId: "w-lab" }],
    ["another workspace", { id: "u-ada", workspaceId: "w-other" }],
  ])("offers the chat it remembers to the same account and workspace only, not to %s", async (_name, other) => {
    // The page remembers chats for its whole life: each case starts from an account of its own.
    const mine = { ...ADA, workspaceId: `w-lab-${other.id}-${other.workspaceId}` };
    const api = chatApi();
    const first = render(surface({ profile: mine, api }));
    await startTask(api);
    first.unmount();

    api.snapshot.mockClear();
    const again = render(surface({ profile: mine, api }));
    await screen.findByText("Plan the release");
    expect(api.snapshot).toHaveBeenCalledWith("c-long", expect.any(AbortSignal));
    again.unmount();

    api.snapshot.mockClear();
    render(surface({ profile: { ...ADA, ...other }, api }));
    await screen.findByText("What would you like to do today?");
    expect(api.snapshot).not.toHaveBeenCalled();
  });

  it("follows the window list only while the surface is on screen, and reads it afresh when it shows again", async () => {
    vi.useFakeTimers();
    let lists = 0;
    windowList = () => {
      lists += 1;
      return [];
    };
    const setPageVisibility = (state: DocumentVisibilityState) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
      act(() => void document.dispatchEvent(new Event("visibilitychange")));
    };
    const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    try {
      const api = chatApi();
      const view = render(surface({ profile: ADA, api }));
      await wait(WINDOW_LIST_INTERVAL_MS);
      expect(lists).toBe(2);

      // The window hidden (the main window outside its agent layout, an agent window minimised).
      setPageVisibility("hidden");
      await wait(WINDOW_LIST_INTERVAL_MS * 5);
      expect(lists).toBe(2);
      setPageVisibility("visible");
      await wait(0);
      expect(lists).toBe(3);
      await wait(WINDOW_LIST_INTERVAL_MS);
      expect(lists).toBe(4);

      // The chat hidden on its page.
      view.rerender(surface({ profile: ADA, hidden: true, api }));
      await wait(WINDOW_LIST_INTERVAL_MS * 5);
      expect(lists).toBe(4);
      view.rerender(surface({ profile: ADA, api }));
      await wait(WINDOW_LIST_INTERVAL_MS);
      expect(lists).toBe(6);
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
      vi.useRealTimers();
    }
  });

  it("reads the first window list even while its window is still hidden, so it can get ready to be shown", async () => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    try {
      const onReady = vi.fn();
      render(surface({ profile: ADA, onReady, api: chatApi() }));
      await waitFor(() => expect(onReady).toHaveBeenCalledTimes(1));
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });
});
