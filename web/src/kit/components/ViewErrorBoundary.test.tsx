import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, onTestFinished, vi } from "vitest";
import { lazyView } from "./lazyView";
import { ViewErrorBoundary } from "./ViewErrorBoundary";

// React reports errors that a boundary caught; these tests throw on purpose, so keep the output clean.
function quietReactErrors() {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const swallow = (event: ErrorEvent) => event.preventDefault();
  window.addEventListener("error", swallow);
  onTestFinished(() => window.removeEventListener("error", swallow));
}

function expectErrorPanel() {
  const panel = screen.getByRole("alert");
  expect(panel.textContent).toBe(
    "This view could not be loaded" +
      "Your account is still managed by the native host. You can retry this view." +
      "Retry",
  );
  expect(screen.getByRole("heading", { name: "This view could not be loaded" })).toBeTruthy();
}

describe("ViewErrorBoundary", () => {
  it("shows its panel in place of a view that throws, and Retry mounts the view again", () => {
    quietReactErrors();
    let failing = true;
    function View() {
      if (failing) throw new Error("render failed");
      return <p>view is back</p>;
    }

    render(
      <ViewErrorBoundary>
        <View />
      </ViewErrorBoundary>,
    );
    expectErrorPanel();

    failing = false;
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("view is back")).toBeTruthy();
  });

  it("shows the panel again when the retried view fails again", () => {
    quietReactErrors();
    function Broken(): never {
      throw new Error("still broken");
    }
    render(
      <ViewErrorBoundary>
        <Broken />
      </ViewErrorBoundary>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expectErrorPanel();
  });

  it("catches a lazy view whose module fails to load, and Retry tries the module again", async () => {
    quietReactErrors();
    const load = vi
      .fn<() => Promise<() => JSX.Element>>()
      .mockRejectedValueOnce(new Error("Failed to fetch dynamically imported module"))
      .mockResolvedValue(() => <p>loaded</p>);
    const View = lazyView(load);

    render(
      <ViewErrorBoundary>
        <View />
      </ViewErrorBoundary>,
    );
    expect(screen.getByLabelText("Loading desktop")).toBeTruthy();
    await screen.findByRole("alert");
    expectErrorPanel();

    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("loaded")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
