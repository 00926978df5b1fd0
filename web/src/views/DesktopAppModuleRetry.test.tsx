// The main view's signed-in face is a module loaded on demand; a load that fails (a chunk that could not be
// read) is shown by the error panel, whose Retry must really load it again. A file of its own: the module is
// replaced here, and must not have been loaded by an earlier test.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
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

// The signed-in face's module graph is large: on a loaded machine its load takes a while.
const LOAD_MS = 20_000;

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
    await screen.findByText("This view could not be loaded", undefined, { timeout: LOAD_MS });

    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByRole("region", { name: "Fennelwick dock" }, { timeout: LOAD_MS })).toBeTruthy();
  });
});
