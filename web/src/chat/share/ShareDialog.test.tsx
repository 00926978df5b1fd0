import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LINK_COPIED_MS, ShareDialog } from "./ShareDialog";

const settings = {
  success: true,
  data: { permissions: [{ id: "p1", subjectType: "user", subjectId: "u1", subjectName: "Grace Hopper" }], subjects: [] },
};

function answer(body: unknown, status = 200) {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

afterEach(() => {
  vi.useRealTimers();
});

describe("the share dialog", () => {
  it("shows \"Link copied\" for 1.8 s, and \"Failed to copy link\" when the clipboard refuses", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => answer(settings)));
    const writeText = vi.spyOn(navigator.clipboard, "writeText");
    render(<ShareDialog open chatId="chat 1" shareOrigin="https://x.test/" onClose={() => {}} />);
    await screen.findByText("Grace Hopper");
    expect((screen.getByLabelText("Share link") as HTMLInputElement).value).toBe("https://x.test/ai/chat%201");

    vi.useFakeTimers();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
    });
    expect(writeText).toHaveBeenCalledWith("https://x.test/ai/chat%201");
    expect(screen.getByText("Link copied")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(LINK_COPIED_MS - 1);
    });
    expect(screen.queryByText("Link copied")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(screen.queryByText("Link copied")).toBeNull();

    writeText.mockRejectedValueOnce(new DOMException("denied", "NotAllowedError"));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
    });
    expect(screen.getByText("Failed to copy link")).toBeTruthy();
  });

  it("says \"Failed to copy link\" where the page has no clipboard interface", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => answer(settings)));
    const clipboard = Object.getOwnPropertyDescriptor(navigator, "clipboard");
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
    try {
      render(<ShareDialog open chatId="c1" shareOrigin="https://x.test" onClose={() => {}} />);
      await screen.findByText("Grace Hopper");
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
      });
      expect(screen.getByText("Failed to copy link")).toBeTruthy();
    } finally {
      if (clipboard) Object.defineProperty(navigator, "clipboard", clipboard);
      else delete (navigator as { clipboard?: unknown }).clipboard;
    }
  });

  it("drops settings that arrive after the dialog closed", async () => {
    let resolve!: (response: Response) => void;
    vi.stubGlobal("fetch", vi.fn(() => new Promise<Response>((r) => (resolve = r))));
    const view = render(<ShareDialog open chatId="c1" shareOrigin="https://x.test" onClose={() => {}} />);
    view.rerender(<ShareDialog open={false} chatId="c1" shareOrigin="https://x.test" onClose={() => {}} />);
    vi.stubGlobal("fetch", vi.fn(() => new Promise<Response>(() => {})));
    view.rerender(<ShareDialog open chatId="c1" shareOrigin="https://x.test" onClose={() => {}} />);
    await act(async () => {
      resolve(answer(settings));
    });
    expect(screen.queryByText("Grace Hopper")).toBeNull();
  });

  it.each([
    [answer({ success: false, error: "Chat is private" }, 403), "Chat is private"],
    [answer({}, 500), "Failed to load share settings"],
  ])("shows why the settings did not load", async (response, text) => {
    vi.stubGlobal("fetch", vi.fn(async () => response));
    render(<ShareDialog open chatId="c1" shareOrigin="https://x.test" onClose={() => {}} />);
    await screen.findByText(text);
  });

  it("asks to start a chat first", () => {
    render(<ShareDialog open chatId={null} shareOrigin="https://x.test" onClose={() => {}} />);
    expect(screen.getByText("Start a chat first, then you can share it.")).toBeTruthy();
  });
});
