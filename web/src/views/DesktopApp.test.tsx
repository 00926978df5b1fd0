import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { desktopApiBridge } from "../bridge/DesktopApiBridge";
import { apiAnswer, deferred, installFakeCore, installFakeEvents, type CoreHandler } from "../test/fakeCore";
import {
  CHANGE_ANNOUNCEMENT_WAIT_MS,
  DesktopApp,
  INVALID_ACCOUNT_TEXT,
  KEEP_ALIVE_MS,
  REFRESH_WARNING_TEXT,
  SIGN_IN_EXPIRED_TEXT,
  SIGN_IN_LIMIT_MS,
  SIGN_IN_POLL_MS,
} from "./DesktopApp";

const ADA = { id: "u-ada", workspaceId: "w-studio", workspaceName: "Studio", email: "ada@example.test", fullName: "Ada Park", desktopEpoch: 2 };
const ADA_LAB = { ...ADA, workspaceId: "w-lab", workspaceName: "Lab", desktopEpoch: 3 };
const MAIN = { key: "main", name: "Mireva", host: "app.mireva.test", url: "https://app.mireva.test/", builtIn: true, selected: true };
const LAB = { key: "lab", name: "Lab deployment", host: "lab.example.test", url: "https://lab.example.test/", builtIn: false, selected: false };
const MAIN_UNSELECTED = { ...MAIN, selected: false };
const configWith = (deployments = [MAIN], canAddDeployments = false) => ({
  apiBaseUrl: "https://app.mireva.test/",
  nativeLauncher: false,
  canAddDeployments,
  deployments,
});

const SIGN_IN_BUTTON = { name: "Sign in with Mireva" };
// Without the native launcher the signed-in page is the in-window dock.
const DOCK = { name: "Fennelwick dock" };
const WAITING_TEXT = "Complete sign-in in your browser, then return to Mireva.";

/** Lets every answered command and due timer run, inside act, and the signed-in face's module load. */
async function settle(ms = 0) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
  await act(() => vi.dynamicImportSettled());
  await act(() => vi.advanceTimersByTimeAsync(0));
}

function setup(handlers: Record<string, CoreHandler> = {}) {
  const core = installFakeCore({
    auth_status: () => null,
    desktop_config: () => configWith(),
    set_launcher_mode: () => null,
    launcher_ready: () => null,
    sync_account_menu: () => null,
    // The account menu's workspace list.
    cloud_request: () => apiAnswer(200, []),
    ...handlers,
  });
  const events = installFakeEvents();
  return { core, events, handlers: core.handlers, count: (command: string) => core.commands().filter((c) => c === command).length };
}

async function renderApp() {
  const view = render(<DesktopApp />);
  await settle();
  return view;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("fetch", desktopApiBridge.fetch);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("DesktopApp screens", () => {
  it("shows the loading view until both the account and the configuration have answered", async () => {
    const status = deferred();
    setup({ auth_status: () => status.promise });
    await renderApp();
    expect(screen.getByLabelText("Loading desktop")).toBeTruthy();
    status.resolve(null);
    await settle();
    expect(screen.queryByLabelText("Loading desktop")).toBeNull();
    expect(screen.getByRole("region", { name: "Mireva sign-in" })).toBeTruthy();
  });

  it("signed out: the sign-in screen with its texts, and the account face of the launcher requested", async () => {
    const { core } = setup();
    await renderApp();
    const region = screen.getByRole("region", { name: "Mireva sign-in" });
    for (const text of ["Welcome to Mireva", "Your workspace, right on your desktop."]) {
      expect(within(region).getByText(text)).toBeTruthy();
    }
    expect(region.textContent).toContain("Sign-in opens in your browser.You\u2019ll return here when you\u2019re done.");
    const mark = within(region).getByRole("img", { name: "Mireva" }) as HTMLImageElement;
    expect([mark.getAttribute("src"), mark.draggable]).toEqual(["/images/mark-glow.png", false]);
    expect((screen.getByRole("button", SIGN_IN_BUTTON) as HTMLButtonElement).disabled).toBe(false);
    // One deployment, adding not allowed: no picker.
    expect(screen.queryByRole("button", { name: /^Deployment, / })).toBeNull();

    const mode = core.calls.find((call) => call.command === "set_launcher_mode");
    const ready = core.calls.find((call) => call.command === "launcher_ready");
    expect(mode?.args).toEqual({ mode: "account", revision: expect.any(Number) });
    expect(ready?.args).toEqual({ revision: mode?.args.revision });
  });

  it("signed in without the native launcher: the dock, collapsed, with the bridge enabled for its session", async () => {
    const { core } = setup({ auth_status: () => ADA, cloud_request: () => apiAnswer(200, []) });
    await renderApp();
    expect(screen.getByRole("region", DOCK)).toBeTruthy();
    expect(core.calls.filter((call) => call.command === "set_launcher_mode").map((call) => call.args.mode)).toEqual(["collapsed"]);

    await act(() => fetch("/api/workspace"));
    expect(core.calls.at(-1)).toEqual({
      command: "cloud_request",
      args: { request: { method: "GET", path: "/api/workspace" }, sessionEpoch: ADA.desktopEpoch },
    });
  });

  it.each<[string, Record<string, CoreHandler>, string, boolean]>([
    ["an account answer that is not a profile", { auth_status: () => ({ id: "u-ada" }) }, INVALID_ACCOUNT_TEXT, false],
    ["a rejected auth_status, passed through unchanged", { auth_status: () => { throw "The keyring is locked."; } }, "The keyring is locked.", false],
    ["a rejected desktop_config, which also offers a reconnect", { desktop_config: () => { throw "No configuration."; } }, "No configuration.", true],
  ])("%s shows its text on the sign-in screen", async (_, handlers, text, canReconnect) => {
    setup(handlers);
    await renderApp();
    expect(screen.getByRole("alert").textContent).toContain(text);
    expect(screen.queryByRole("button", { name: "Reconnect to native host" }) !== null).toBe(canReconnect);
  });

  it("Reconnect loads again and the dismiss control clears the error", async () => {
    let configFails = true;
    const { count } = setup({
      desktop_config: () => {
        if (configFails) throw "No configuration.";
        return configWith();
      },
    });
    await renderApp();
    configFails = false;
    fireEvent.click(screen.getByRole("button", { name: "Reconnect to native host" }));
    await settle();
    expect(count("desktop_config")).toBe(2);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("button", { name: "Reconnect to native host" })).toBeNull();

    setup({ auth_status: () => { throw "Try again."; } });
    fireEvent.click(screen.getByRole("button", SIGN_IN_BUTTON));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss error" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("DesktopApp browser sign-in", () => {
  it("waits for the browser, polling auth_status every 1.5 s until a profile arrives", async () => {
    const answers: unknown[] = [null, null, ADA];
    setup();
    await renderApp();
    const { count } = setup({ auth_login: () => null, auth_status: () => answers.shift() });
    fireEvent.click(screen.getByRole("button", SIGN_IN_BUTTON));
    await settle();
    const status = screen.getByRole("status");
    expect(status.getAttribute("aria-live")).toBe("polite");
    expect(within(status).getByText(WAITING_TEXT)).toBeTruthy();
    expect(screen.queryByRole("button", SIGN_IN_BUTTON)).toBeNull();
    expect(screen.queryByText("Sign-in opens in your browser.")).toBeNull();

    await settle(SIGN_IN_POLL_MS);
    expect(screen.getByText(WAITING_TEXT)).toBeTruthy();
    await settle(SIGN_IN_POLL_MS);
    expect(screen.getByRole("region", DOCK)).toBeTruthy();
    expect(count("auth_status")).toBe(3);
  });

  it.each<[string, string, boolean]>([
    ["a failed callback stops the wait", "Sign-in failed: access_denied", false],
    ["any other failure shows while the wait goes on", "The service is unreachable.", true],
  ])("%s", async (_, failure, keepsWaiting) => {
    setup();
    await renderApp();
    let polls = 0;
    setup({
      auth_login: () => null,
      auth_status: () => {
        polls += 1;
        throw failure;
      },
    });
    fireEvent.click(screen.getByRole("button", SIGN_IN_BUTTON));
    await settle();
    expect(screen.getByRole("alert").textContent).toContain(failure);
    await settle(SIGN_IN_POLL_MS * 2);
    expect(screen.queryByText(WAITING_TEXT) !== null).toBe(keepsWaiting);
    expect(polls).toBe(keepsWaiting ? 3 : 1);
    expect(screen.queryByRole("button", SIGN_IN_BUTTON) === null).toBe(keepsWaiting);
  });

  it("gives up with the expiry text once the core's sign-in limit has passed", async () => {
    setup();
    await renderApp();
    setup({ auth_login: () => null, auth_status: () => null });
    fireEvent.click(screen.getByRole("button", SIGN_IN_BUTTON));
    await settle(SIGN_IN_LIMIT_MS - SIGN_IN_POLL_MS);
    expect(screen.getByText(WAITING_TEXT)).toBeTruthy();
    await settle(SIGN_IN_POLL_MS * 2);
    expect(screen.getByRole("alert").textContent).toContain(SIGN_IN_EXPIRED_TEXT);
    expect(screen.getByRole("button", SIGN_IN_BUTTON)).toBeTruthy();
  });

  it("a sign-in superseded while its browser was opening does not show its failure", async () => {
    const login = deferred();
    const page = setup({ auth_login: () => login.promise });
    await renderApp();
    fireEvent.click(screen.getByRole("button", SIGN_IN_BUTTON));
    await settle();
    // A connect link's deployment change takes over: the page loads again.
    page.events.emit("desktop-deployment-changed", { workspaceId: null, signIn: false });
    await settle();
    await act(async () => login.reject("No browser could be opened."));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect((screen.getByRole("button", SIGN_IN_BUTTON) as HTMLButtonElement).disabled).toBe(false);
  });

  it("a rejected auth_login shows its text and leaves the button", async () => {
    setup({ auth_login: () => { throw "No browser could be opened."; } });
    await renderApp();
    fireEvent.click(screen.getByRole("button", SIGN_IN_BUTTON));
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("No browser could be opened.");
    expect((screen.getByRole("button", SIGN_IN_BUTTON) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ["answers", () => null],
    ["rejects", () => { throw "Sign-out failed."; }],
  ])("Cancel calls auth_logout and returns the button when it %s; a late poll answer is dropped", async (_, logout) => {
    setup();
    await renderApp();
    const late = deferred();
    const { core } = setup({ auth_login: () => null, auth_status: () => late.promise, auth_logout: logout });
    fireEvent.click(screen.getByRole("button", SIGN_IN_BUTTON));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(core.commands()).toEqual(["auth_login", "auth_status", "auth_logout", "set_launcher_mode", "launcher_ready"]);
    expect(screen.getByRole("button", SIGN_IN_BUTTON)).toBeTruthy();

    late.resolve(ADA);
    await settle(SIGN_IN_POLL_MS * 2);
    expect(screen.queryByRole("region", DOCK)).toBeNull();
    expect(core.commands().filter((c) => c === "auth_status")).toHaveLength(1);
  });
});

describe("DesktopApp while signed in", () => {
  it("a keep-alive failure keeps the launcher with the warning; the next success clears it", async () => {
    let fail = false;
    setup({
      auth_status: () => {
        if (fail) throw "offline";
        return ADA;
      },
    });
    await renderApp();
    fail = true;
    await settle(KEEP_ALIVE_MS);
    const place = screen.getByRole("region", DOCK);
    expect(within(place).getByRole("alert").textContent).toContain(REFRESH_WARNING_TEXT);
    fail = false;
    fireEvent.focus(window);
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("region", DOCK)).toBeTruthy();
  });

  it("a keep-alive answer of null returns to the sign-in screen", async () => {
    const answers: unknown[] = [ADA, null];
    setup({ auth_status: () => answers.shift() });
    await renderApp();
    await settle(KEEP_ALIVE_MS);
    expect(screen.getByRole("region", { name: "Mireva sign-in" })).toBeTruthy();
  });

  it("sign-out calls auth_logout, forgets the account's launcher layout and shows the sign-in screen", async () => {
    const { core, events } = setup({ auth_status: () => ADA, auth_logout: () => null });
    window.localStorage.setItem("mireva-desktop:layout:v1:u-ada:w-studio", "{}");
    window.localStorage.setItem("mireva-desktop:layout:v1:u-ada:w-lab", "{}");
    await renderApp();
    await settle();
    events.emit("mireva-account-menu", { action: "logout", sessionEpoch: ADA.desktopEpoch });
    await settle();
    expect(core.commands()).toContain("auth_logout");
    expect(window.localStorage.getItem("mireva-desktop:layout:v1:u-ada:w-studio")).toBeNull();
    expect(window.localStorage.getItem("mireva-desktop:layout:v1:u-ada:w-lab")).toBe("{}");
    expect(screen.getByRole("region", { name: "Mireva sign-in" })).toBeTruthy();
    await expect(fetch("/api/workspace")).rejects.toThrow("Your account changed. Please retry this action.");
  });

  it("sign-out leaves the API bridge off though a load begun while it waited applied the same account", async () => {
    const logout = deferred();
    const { core, events } = setup({ auth_status: () => ADA, auth_logout: () => logout.promise });
    await renderApp();
    await settle();
    events.emit("mireva-account-menu", { action: "logout", sessionEpoch: ADA.desktopEpoch });
    await settle();
    // A connect link's load supersedes the sign-out's status work and applies the account still reported.
    events.emit("desktop-deployment-changed", { workspaceId: null, signIn: false });
    await settle();
    await act(async () => logout.resolve(null));
    await settle();
    expect(screen.getByRole("region", { name: "Mireva sign-in" })).toBeTruthy();
    expect(desktopApiBridge.enabled).toBe(false);
    const sent = core.calls.length;
    await expect(fetch("/api/workspace")).rejects.toThrow("Your account changed. Please retry this action.");
    expect(core.calls.slice(sent)).toEqual([]);
  });

  it("desktop-account-open takes a fresh account answer", async () => {
    const answers: unknown[] = [null, ADA];
    const { events } = setup({ auth_status: () => answers.shift() });
    await renderApp();
    events.emit("desktop-account-open");
    await settle();
    expect(screen.getByRole("region", DOCK)).toBeTruthy();
  });

  // The look under way when the account opens (the first load, or the look of an earlier opening) may have been
  // answered before it opened: the page looks once more after it rather than keep that answer.
  it.each([
    ["the first load", 1],
    ["an earlier opening's look", 2],
  ])("desktop-account-open during %s looks again once that look has answered", async (_case, looksOut) => {
    const looks = Array.from({ length: looksOut }, () => deferred());
    let asked = 0;
    const { events, count } = setup({ auth_status: () => (asked < looks.length ? looks[asked++]!.promise : ADA) });
    await renderApp();
    const last = looks[looks.length - 1]!;
    for (const look of looks.filter((look) => look !== last)) {
      look.resolve(null);
      await settle();
      events.emit("desktop-account-open");
      await settle();
    }
    expect(asked).toBe(looks.length);
    events.emit("desktop-account-open");
    await settle();
    last.resolve(null);
    await settle();
    expect(screen.getByRole("region", DOCK)).toBeTruthy();
    expect(count("auth_status")).toBe(looks.length + 1);
  });
});

describe("DesktopApp deployments", () => {
  it("the picker's select, add and remove reach the core; failures show their text", async () => {
    const { core } = setup({
      desktop_config: () => configWith([{ ...LAB, selected: true }, { ...MAIN, selected: false }], true),
      select_deployment: () => null,
      add_deployment: () => {
        throw "Another deployment change is in progress.";
      },
      remove_deployment: () => null,
    });
    await renderApp();
    const pick = async (item: string | RegExp) => {
      fireEvent.click(screen.getByRole("button", { name: "Deployment, Lab deployment, lab.example.test" }));
      await settle();
      fireEvent.click(screen.getByRole("menuitem", { name: item }));
      await settle(500);
    };
    await pick(/^Mireva/);
    await pick("Remove Lab deployment…");
    await pick("Add deployment…");
    expect(core.calls.filter((call) => call.command.endsWith("_deployment"))).toEqual([
      { command: "select_deployment", args: { key: "main" } },
      { command: "remove_deployment", args: { key: "lab" } },
      { command: "add_deployment", args: {} },
    ]);
    expect(screen.getByRole("alert").textContent).toContain("Another deployment change is in progress.");
  });

  it("desktop-deployments-updated shows the new list at once while the selection stays", async () => {
    let deployments = [MAIN];
    const { events } = setup({ desktop_config: () => configWith(deployments) });
    await renderApp();
    expect(screen.queryByRole("button", { name: /^Deployment, / })).toBeNull();
    deployments = [MAIN, LAB];
    events.emit("desktop-deployments-updated");
    await settle();
    expect(screen.getByRole("button", { name: "Deployment, Mireva, app.mireva.test" })).toBeTruthy();
    expect(screen.getByRole("button", SIGN_IN_BUTTON)).toBeTruthy();
  });

  // The page shows the lab deployment signed out; a connect link moves the core to the main deployment, whose saved
  // account the core is still fetching. What the page is told of the new list must not show the main deployment signed
  // out (its sign-in screen, with a sign-in button a click could use) while the account shown is the lab one's.
  describe("a configuration that names another selection than the account shown", () => {
    const onLab = () => {
      let config = configWith([MAIN_UNSELECTED, { ...LAB, selected: true }], true);
      const account = deferred();
      let status: () => unknown = () => null;
      const page = setup({ desktop_config: () => config, auth_status: () => status() });
      const moveToMain = () => {
        config = configWith([MAIN, LAB], true);
        status = () => account.promise;
      };
      return { ...page, account, moveToMain };
    };
    const signInOffered = () => screen.queryByRole("button", SIGN_IN_BUTTON) !== null;

    it("shows neither the old account nor a sign-in screen until the change is announced and loaded", async () => {
      const page = onLab();
      await renderApp();
      expect(screen.getByRole("button", { name: "Deployment, Lab deployment, lab.example.test" })).toBeTruthy();
      page.moveToMain();
      page.events.emit("desktop-deployments-updated");
      await settle();
      expect(screen.getByLabelText("Loading desktop")).toBeTruthy();
      expect(signInOffered()).toBe(false);
      expect(page.count("auth_login")).toBe(0);

      page.events.emit("desktop-deployment-changed", { workspaceId: null, signIn: true });
      await settle();
      expect(signInOffered()).toBe(false);
      page.account.resolve(ADA);
      await settle();
      expect(screen.getByRole("region", DOCK)).toBeTruthy();
      expect(page.count("auth_login")).toBe(0);
    });

    it("loads again by itself when no announcement comes", async () => {
      const page = onLab();
      await renderApp();
      page.moveToMain();
      page.events.emit("desktop-deployments-updated");
      await settle(CHANGE_ANNOUNCEMENT_WAIT_MS - 100);
      expect(screen.getByLabelText("Loading desktop")).toBeTruthy();
      page.account.resolve(null);
      await settle(100);
      expect(screen.getByRole("button", { name: "Deployment, Mireva, app.mireva.test" })).toBeTruthy();
      expect(signInOffered()).toBe(true);
    });
  });

  it.each<[string, unknown, string | null]>([
    ["lists it: the page moves there", [{ id: "w-studio" }, { id: "w-lab" }], "w-lab"],
    ["does not list it: the page stays", [{ id: "w-studio" }], null],
  ])("a connect link that asks for sign-in opens the browser once; when /api/workspace %s", async (_, list, switchedTo) => {
    const { events } = setup();
    await renderApp();
    const answers: unknown[] = [null, null, ADA];
    const { core, count } = setup({
      auth_status: () => (answers.length > 0 ? answers.shift() : ADA),
      auth_login: () => null,
      cloud_request: () => apiAnswer(200, list),
      switch_workspace: () => ADA_LAB,
    });
    events.emit("desktop-deployment-changed", { workspaceId: "w-lab", signIn: true });
    await settle();
    expect(screen.getByText(WAITING_TEXT)).toBeTruthy();
    await settle(SIGN_IN_POLL_MS * 3);
    expect(count("auth_login")).toBe(1);
    const switches = core.calls.filter((call) => call.command === "switch_workspace");
    expect(switches).toEqual(switchedTo ? [{ command: "switch_workspace", args: { workspaceId: switchedTo } }] : []);
    const place = screen.getByRole("region", DOCK);
    fireEvent.click(within(place).getByRole("button", { name: "Expand Fennelwick dock" }));
    await settle();
    expect(within(place).getByText(switchedTo ? "Lab" : "Studio")).toBeTruthy();
  });

  it("a failed workspace switch shows its text and keeps the account the core still reports", async () => {
    const { events } = setup({ auth_status: () => ADA });
    await renderApp();
    setup({
      auth_status: () => ADA,
      cloud_request: () => apiAnswer(200, [{ id: "w-lab" }]),
      switch_workspace: () => {
        throw "You are no longer a member of that workspace.";
      },
    });
    events.emit("desktop-deployment-changed", { workspaceId: "w-lab" });
    await settle();
    const place = screen.getByRole("region", DOCK);
    expect(within(place).getByRole("alert").textContent).toContain("You are no longer a member of that workspace.");
    expect(within(place).getByText("Studio")).toBeTruthy();
  });
});

// Whatever supersedes the work that made the page busy or loading ends that state: the superseded work's
// answer is dropped, so nothing else would.
describe("DesktopApp busy and loading end with the work that superseded them", () => {
  const PICKER = { name: "Deployment, Mireva, app.mireva.test" };
  type Page = ReturnType<typeof setup>;

  it.each<[string, unknown, (page: Page) => Promise<void>]>([
    [
      "the deployment is signed out: sign-in and the picker work",
      null,
      async ({ count }) => {
        const signIn = screen.getByRole("button", SIGN_IN_BUTTON) as HTMLButtonElement;
        expect(signIn.disabled).toBe(false);
        expect((screen.getByRole("button", PICKER) as HTMLButtonElement).disabled).toBe(false);
        fireEvent.click(signIn);
        await settle();
        expect(count("auth_login")).toBe(1);
        expect(screen.getByText(WAITING_TEXT)).toBeTruthy();
      },
    ],
    [
      "the account stays: its API bridge, the keep-alive and the menu's actions work",
      ADA,
      async ({ count, events, core }) => {
        // The switch turned the bridge off and its answer, which would have turned it on, was dropped.
        expect(desktopApiBridge.enabled).toBe(true);
        expect(desktopApiBridge.sessionEpoch).toBe(ADA.desktopEpoch);
        await act(() => fetch("/api/workspace"));
        expect(core.calls.at(-1)).toEqual({
          command: "cloud_request",
          args: { request: { method: "GET", path: "/api/workspace" }, sessionEpoch: ADA.desktopEpoch },
        });
        const checks = count("auth_status");
        await settle(KEEP_ALIVE_MS);
        expect(count("auth_status")).toBe(checks + 1);
        events.emit("mireva-account-menu", { action: "logout", sessionEpoch: ADA.desktopEpoch });
        await settle();
        expect(count("auth_logout")).toBe(1);
      },
    ],
  ])("a connect link during a workspace switch: %s", async (_, afterLink, check) => {
    let status: unknown = ADA;
    const switching = deferred();
    const page = setup({
      auth_status: () => status,
      desktop_config: () => configWith([MAIN], true),
      cloud_request: () => apiAnswer(200, [{ id: "w-studio" }, { id: "w-lab" }]),
      switch_workspace: () => switching.promise,
      auth_login: () => null,
      auth_logout: () => null,
    });
    await renderApp();
    page.events.emit("desktop-deployment-changed", { workspaceId: "w-lab", signIn: false });
    await settle();
    expect(page.count("switch_workspace")).toBe(1);

    // The same link again while the switch waits at the service; the switch's late answer is dropped.
    status = afterLink;
    page.events.emit("desktop-deployment-changed", { workspaceId: null, signIn: false });
    await settle();
    await act(async () => switching.resolve(ADA_LAB));
    await settle();
    await check(page);
  });

  it("a link's workspace list that arrives after a newer link's load switches nothing, and the load ends", async () => {
    const list = deferred();
    const status = deferred();
    const page = setup({
      auth_status: () => ADA,
      cloud_request: () => list.promise,
      switch_workspace: () => ADA_LAB,
    });
    await renderApp();
    page.events.emit("desktop-deployment-changed", { workspaceId: "w-lab", signIn: false });
    await settle();
    page.handlers.auth_status = () => status.promise;
    page.events.emit("desktop-deployment-changed", { workspaceId: null, signIn: false });
    await settle();
    await act(async () => list.resolve(apiAnswer(200, [{ id: "w-lab" }])));
    await settle();
    expect(page.count("switch_workspace")).toBe(0);
    await act(async () => status.resolve(ADA));
    await settle();
    expect(screen.queryByLabelText("Loading desktop")).toBeNull();
    expect(screen.getByRole("region", DOCK)).toBeTruthy();
  });

  it("a sign-in that a link's own sign-in superseded leaves the page busy until the newer one has started", async () => {
    const first = deferred();
    const second = deferred();
    const starts = [first, second];
    const page = setup({ auth_login: () => starts.shift()!.promise });
    await renderApp();
    fireEvent.click(screen.getByRole("button", SIGN_IN_BUTTON));
    await settle();
    page.events.emit("desktop-deployment-changed", { workspaceId: null, signIn: true });
    await settle();
    expect(page.count("auth_login")).toBe(2);
    await act(async () => first.resolve(null));
    await settle();
    expect((screen.getByRole("button", SIGN_IN_BUTTON) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => second.resolve(null));
    await settle();
    expect(screen.getByText(WAITING_TEXT)).toBeTruthy();
  });
});
