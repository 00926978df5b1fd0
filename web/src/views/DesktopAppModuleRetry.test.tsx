// The main view's signed-in face is a module loaded on demand; a load that fails (a chunk that could not be
// read) is shown by the error panel, whose Retry must really load it again. A file of its own: the module is
// replaced here, and must not have been loaded by an earlier test.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ViewErrorBoundary } from "../kit/components/ViewErrorBoundary";
import { apiAnswer, installFakeCore, installFakeEvents } from "../test/fakeCore";
import { DesktopApp } from "./DesktopApp";

const signedInModule = vi.hoisted(() => ({ failNext: false }));
vi.mock("./main/SignedInDesktop", async (importOriginal) => {
  if (signedInModule.failNext) {
    signedInModule.failNext = false;
    throw new TypeError("Importing a module script failed.");
  }
  return importOriginal();
});

const ADA = { id: "u-ada", workspaceId: "w-studio", workspaceName: "Studio", email: "ada@example.test", desktopEpoch: 2 };
const CONFIG = { apiBaseUrl: "https://app.mireva.test/", nativeLauncher: false, canAddDeployments: false, deployments: [] };

async function settle() {
  await act(() => vi.advanceTimersByTimeAsync(0));
  await act(() => vi.dynamicImportSettled());
  await act(() => vi.advanceTimersByTimeAsync(0));
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("DesktopApp's signed-in face", () => {
  it("a module that failed to load is loaded again by the error panel's Retry", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    installFakeCore({
      auth_status: () => ADA,
      desktop_config: () => CONFIG,
      set_launcher_mode: () => null,
      launcher_ready: () => null,
      sync_account_menu: () => null,
      cloud_request: () => apiAnswer(200, []),
    });
    installFakeEvents();
    signedInModule.failNext = true;
    render(
      <ViewErrorBoundary>
        <DesktopApp />
      </ViewErrorBoundary>,
    );
    await settle();
    expect(screen.getByText("This view could not be loaded")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await settle();
    await settle();
    expect(screen.getByRole("region", { name: "Fennelwick dock" })).toBeTruthy();
  });
});
