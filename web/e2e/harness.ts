// Opens the built pages in Debian's Chromium (headless, through playwright-core) under the application's
// content security policy, with a stubbed desktop host in place of the real one. Each view gets a table of
// command answers, can be sent host events, and records every console error, page error, failed request and
// security-policy violation, so a test can assert there were none.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { startDistServer } from "./serve.mjs";

export const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const repositoryRoot = fileURLToPath(new URL("../..", import.meta.url));

/** Where screenshots go: $MIREVA_ARTIFACTS/web, by default artifacts/web at the repository root. */
export function artifactsDir(): string {
  const dir = join(resolve(process.env.MIREVA_ARTIFACTS ?? join(repositoryRoot, "artifacts")), "web");
  mkdirSync(dir, { recursive: true });
  return dir;
}

/** One command's answer: a JSON result, the core's error text, or no answer ever (a command in flight). */
export type CommandAnswer = { result: unknown } | { error: string } | { pending: true };
/** A fixed answer, or a function of the arguments that gives one (it may be async or change over time). */
export type CommandStub = CommandAnswer | ((args: unknown) => CommandAnswer | Promise<CommandAnswer>);
export type CommandTable = Record<string, CommandStub>;

export interface Violation {
  directive: string;
  blockedURI: string;
  sourceFile: string;
  sample: string;
}

export interface Problems {
  consoleErrors: string[];
  pageErrors: string[];
  failedRequests: string[];
  violations: Violation[];
  /** Commands the page invoked that the test's table does not answer. */
  unansweredCommands: string[];
}

/** What `problems()` reports for a page where nothing went wrong. */
export const NO_PROBLEMS: Problems = Object.freeze({
  consoleErrors: [],
  pageErrors: [],
  failedRequests: [],
  violations: [],
  unansweredCommands: [],
});

export interface OpenOptions {
  /** Answers for `core.invoke`, by command name. A command missing here is refused and recorded. */
  commands?: CommandTable;
  /** The window label the page runs in; events are delivered to listeners that target it. */
  label?: string;
  /** false: the page runs without the desktop host object, as in a plain browser. */
  host?: boolean;
  /** When set, `event.listen` refuses with this text. */
  listenError?: string;
  /** The viewport, by default the size of the view's window. */
  size?: { width: number; height: number };
  /** Runs on the new page before it navigates, for example to add `page.route` handlers. */
  beforeLoad?: (page: Page) => Promise<unknown>;
}

export interface ViewOptions extends OpenOptions {
  /** "main" (no parameter), "about" or "agent", or any other `view` parameter text. */
  view?: string;
}

export interface Invocation {
  command: string;
  args: unknown;
}

export interface OpenedPage {
  page: Page;
  label: string;
  /** Every command the page invoked, in order. */
  invocations(): Invocation[];
  /** Replaces or adds the answer of one command. */
  setCommand(command: string, stub: CommandStub): void;
  /** Sends a host event to the page's window (or to `target`); answers how many listeners got it. */
  emit(event: string, payload?: unknown, target?: string): Promise<number>;
  /** What went wrong so far; waits for the page's pending reports to arrive first. */
  problems(): Promise<Problems>;
  /** Saves a full-page screenshot as <artifacts>/web/<name>.png and answers its path. */
  screenshot(name: string): Promise<string>;
  close(): Promise<void>;
}

export interface PageHarness {
  origin: string;
  /** The content security policy header the server sends with every HTML page. */
  policy: string;
  openView(options?: ViewOptions): Promise<OpenedPage>;
  /** Opens any path of the server (a fixture page, or a page URL of your own). */
  openPath(path: string, options?: OpenOptions): Promise<OpenedPage>;
  close(): Promise<void>;
}

const WINDOW_SIZES: Record<string, { width: number; height: number }> = {
  main: { width: 480, height: 460 },
  about: { width: 300, height: 340 },
  agent: { width: 460, height: 680 },
};

const LABELS: Record<string, string> = { main: "main", about: "about", agent: "agent-stub-fennelwick" };

// Runs in every document of the page before its own scripts. It is not subject to the page's policy.
function installStubHost(config: { label: string; host: boolean; listenError: string | null }) {
  type Listener = { event: string; target?: string; handler: (e: { event: string; payload: unknown }) => void };
  const w = window as unknown as Record<string, (...args: unknown[]) => Promise<unknown>> & Window;
  const listeners = new Set<Listener>();
  document.addEventListener("securitypolicyviolation", (e) => {
    void w.__mirevaStubReport({
      directive: e.effectiveDirective,
      blockedURI: e.blockedURI,
      sourceFile: e.sourceFile,
      sample: e.sample,
    });
  });
  Object.defineProperty(window, "__mirevaStub", {
    value: {
      emit(event: string, payload: unknown, target: string) {
        let delivered = 0;
        for (const l of [...listeners]) {
          if (l.event === event && l.target === target) {
            delivered += 1;
            l.handler({ event, payload });
          }
        }
        return delivered;
      },
    },
  });
  if (!config.host) return;
  (window as unknown as { __MIREVA__: unknown }).__MIREVA__ = {
    core: {
      invoke: async (command: string, args?: unknown) => {
        const answer = (await w.__mirevaStubInvoke(command, args ?? null)) as Record<string, unknown>;
        if ("error" in answer) throw answer.error;
        if ("pending" in answer) return new Promise(() => {});
        return answer.result;
      },
    },
    event: {
      listen: async (event: string, handler: Listener["handler"], options?: { target?: string }) => {
        if (config.listenError !== null) throw config.listenError;
        const listener = { event, target: options?.target, handler };
        listeners.add(listener);
        return () => {
          listeners.delete(listener);
        };
      },
    },
  };
}

export async function startPageHarness(
  options: { extraFiles?: Record<string, string | Uint8Array>; chromiumArgs?: string[] } = {},
) {
  const server = await startDistServer({ extraFiles: options.extraFiles });
  const profileDir = mkdtempSync(join(tmpdir(), "mireva-chromium-"));
  let context: BrowserContext;
  try {
    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: CHROMIUM,
      headless: true,
      args: [...CHROMIUM_ARGS, ...(options.chromiumArgs ?? [])],
    });
  } catch (error) {
    await server.close();
    rmSync(profileDir, { recursive: true, force: true });
    throw error;
  }
  const opened = new Set<OpenedPage>();

  async function openPath(path: string, open: OpenOptions = {}, viewName = "main"): Promise<OpenedPage> {
    const label = open.label ?? LABELS[viewName] ?? "main";
    const commands: CommandTable = { ...open.commands };
    const calls: Invocation[] = [];
    const problems: Problems = {
      consoleErrors: [],
      pageErrors: [],
      failedRequests: [],
      violations: [],
      unansweredCommands: [],
    };

    const page = await context.newPage();
    await page.setViewportSize(open.size ?? WINDOW_SIZES[viewName] ?? WINDOW_SIZES.main);
    page.on("console", (message) => {
      if (message.type() === "error") problems.consoleErrors.push(message.text());
    });
    page.on("pageerror", (error) => problems.pageErrors.push(error.message));
    page.on("requestfailed", (request) =>
      problems.failedRequests.push(`${request.url()}: ${request.failure()?.errorText ?? "failed"}`),
    );
    page.on("response", (response) => {
      if (response.status() >= 400) problems.failedRequests.push(`${response.url()}: HTTP ${response.status()}`);
    });
    await page.exposeFunction("__mirevaStubReport", (violation: Violation) => problems.violations.push(violation));
    await page.exposeFunction("__mirevaStubInvoke", async (command: string, args: unknown): Promise<CommandAnswer> => {
      calls.push({ command, args });
      const stub = commands[command];
      if (stub === undefined) {
        problems.unansweredCommands.push(command);
        return { error: `The test gave no answer for the command ${command}.` };
      }
      return typeof stub === "function" ? stub(args) : stub;
    });
    await page.addInitScript(installStubHost, {
      label,
      host: open.host ?? true,
      listenError: open.listenError ?? null,
    });

    // Each page starts with empty storage, whatever an earlier page of this harness left behind.
    const cdp = await context.newCDPSession(page);
    await cdp.send("Storage.clearDataForOrigin", { origin: server.origin, storageTypes: "all" });
    await cdp.detach();

    await open.beforeLoad?.(page);
    await page.goto(`${server.origin}${path}`, { waitUntil: "load" });

    const handle: OpenedPage = {
      page,
      label,
      invocations: () => [...calls],
      setCommand: (command, stub) => {
        commands[command] = stub;
      },
      emit: (event, payload = null, target = label) =>
        page.evaluate(
          ([e, p, t]) => (window as unknown as { __mirevaStub: { emit: (...a: unknown[]) => number } }).__mirevaStub.emit(e, p, t),
          [event, payload, target] as const,
        ),
      problems: async () => {
        // Console messages and binding calls the page sent before this round trip arrive before its answer.
        if (!page.isClosed()) await page.evaluate(() => 0).catch(() => {});
        return structuredClone(problems);
      },
      screenshot: async (name) => {
        const file = join(artifactsDir(), `${name}.png`);
        await page.screenshot({ path: file, fullPage: true });
        return file;
      },
      close: async () => {
        opened.delete(handle);
        await page.close();
      },
    };
    opened.add(handle);
    return handle;
  }

  const harness: PageHarness = {
    origin: server.origin,
    policy: server.policy,
    openPath: (path, open) => openPath(path, open),
    async openView({ view = "main", ...open } = {}) {
      const page = await openPath(view === "main" ? "/index.html" : `/index.html?view=${encodeURIComponent(view)}`, open, view);
      // Ready once the view has rendered and no on-demand view is still loading.
      await page.page.waitForFunction(
        () =>
          (document.getElementById("root")?.childElementCount ?? 0) > 0 &&
          !document.querySelector('[aria-label="Loading desktop"]'),
      );
      return page;
    },
    async close() {
      for (const page of [...opened]) await page.close().catch(() => {});
      await context.close();
      await server.close();
      rmSync(profileDir, { recursive: true, force: true });
    },
  };
  return harness;
}
