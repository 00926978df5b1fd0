import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ScreenshotViewer, type ScreenshotViewerProps } from "./ScreenshotViewer";

const base: ScreenshotViewerProps = { src: "/shot.png", alt: "Screenshot 1", index: 0, count: 1 };
const button = (name: string) => screen.queryByRole("button", { name }) as HTMLButtonElement | null;

describe("ScreenshotViewer", () => {
  it.each([
    // [index, count, previous shown/enabled, next shown/enabled]
    [0, 1, "absent", "absent"],
    [0, 3, "disabled", "enabled"],
    [1, 3, "enabled", "enabled"],
    [2, 3, "enabled", "disabled"],
  ] as const)("at index %d of %d: previous %s, next %s", (index, count, previous, next) => {
    render(<ScreenshotViewer {...base} index={index} count={count} />);
    const state = (b: HTMLButtonElement | null) => (b === null ? "absent" : b.disabled ? "disabled" : "enabled");
    expect(state(button("Previous screenshot"))).toBe(previous);
    expect(state(button("Next screenshot"))).toBe(next);
    expect(state(button("Close screenshot viewer"))).toBe("enabled");
  });

  it("calls back for previous, next and close", () => {
    const onPrevious = vi.fn();
    const onNext = vi.fn();
    const onClose = vi.fn();
    render(<ScreenshotViewer {...base} index={1} count={3} onPrevious={onPrevious} onNext={onNext} onClose={onClose} />);
    fireEvent.click(button("Previous screenshot")!);
    fireEvent.click(button("Next screenshot")!);
    fireEvent.click(button("Close screenshot viewer")!);
    expect([onPrevious.mock.calls.length, onNext.mock.calls.length, onClose.mock.calls.length]).toEqual([1, 1, 1]);
  });

  it("links to the full size in a new browsing context without opener or referrer, only when given", () => {
    const { rerender } = render(<ScreenshotViewer {...base} />);
    expect(screen.queryByRole("link")).toBeNull();

    rerender(<ScreenshotViewer {...base} fullSizeHref="/api/files/1/download?redirect=1" />);
    const link = screen.getByRole("link", { name: "Open screenshot full size" });
    expect(link.getAttribute("href")).toBe("/api/files/1/download?redirect=1");
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")!.split(" ").sort()).toEqual(["noopener", "noreferrer"]);
  });

  it("takes the caller's labels and shows the caption", () => {
    render(
      <ScreenshotViewer
        {...base}
        count={2}
        caption="Step 2 of the run"
        labels={{ region: "Run screenshots", next: "Later screenshot" }}
      />,
    );
    expect(screen.getByRole("region", { name: "Run screenshots" })).toBeTruthy();
    expect(button("Later screenshot")).not.toBeNull();
    expect(button("Previous screenshot")).not.toBeNull();
    expect(screen.getByText("Step 2 of the run")).toBeTruthy();
  });
});
