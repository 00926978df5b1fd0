// The one script of a hosted mini-app's guest page. It asks the core what to run, confines the mini-app's
// network access, loads the runtime and the user module from the private scheme, waits until something new
// is drawn and reports the outcome. It shares the page with the mini-app's own code, so everything it
// forwards is checked again by the core.

// Types only: the guest script is built on its own and shares no code with the application's pages.
import type { ApiRequest, CommandAnswer, NativeInvoke } from "../native/commands";

/** The guest page's caller of the core: the guest commands only. */
export type Invoke = NativeInvoke<"fennelwick_bootstrap" | "fennelwick_request" | "fennelwick_ready">;

const ROOT_ID = "fennelwick-preview-root";
const BODY_CAP = 1_048_576;
const RENDER_LIMIT_MS = 25_000;
const ERROR_TEXT =
  "This Fennelwick could not start. Close this window and reopen it from Mireva. If it still fails, rebuild the Fennelwick and try again.";

const pageInvoke: Invoke = async (...[command, args]) => {
  const invoke = window.__MIREVA__?.core?.invoke;
  if (typeof invoke !== "function") throw new Error("The native Fennelwick host is unavailable.");
  // The one place the guest takes the core's JSON as the contract's answer.
  return (await invoke(command, args ?? {})) as CommandAnswer<typeof command>;
};

function abortError(): DOMException {
  return new DOMException("The request was aborted.", "AbortError");
}

export function installFennelwickFetch(invoke: Invoke = pageInvoke): void {
  const keptFetch = globalThis.fetch.bind(globalThis);
  const page = new URL(globalThis.location.href);

  async function guestFetch(resource: RequestInfo | URL, options?: RequestInit): Promise<Response> {
    const text = resource instanceof Request ? resource.url : String(resource);
    const url = new URL(text, page);
    if (url.protocol !== page.protocol || url.host !== page.host) {
      if (url.protocol !== "https:" || url.username !== "" || url.password !== "") {
        throw new TypeError("Fennelwicks may only access external HTTPS resources.");
      }
      const outbound = new Request(resource, options);
      const headers = new Headers(outbound.headers);
      headers.delete("Authorization");
      headers.delete("Cookie");
      return keptFetch(new Request(outbound, { headers, credentials: "omit", redirect: "error" }));
    }
    if (!url.pathname.startsWith("/api/")) return keptFetch(resource, options);

    // The options win over what a Request already carries, as with the page's own fetch.
    const request = resource instanceof Request ? new Request(resource, options) : new Request(url.href, options);
    const signal = options?.signal ?? (resource instanceof Request ? resource.signal : undefined);
    if (signal?.aborted) throw abortError();
    const apiRequest: ApiRequest = {
      method: request.method,
      path: url.pathname + url.search,
    };
    if (request.method !== "GET" && request.method !== "HEAD") {
      const body = await request.text();
      if (body.length > BODY_CAP) throw new Error("The Fennelwick request exceeds the size limit.");
      if (body !== "") {
        try {
          apiRequest.body = JSON.parse(body);
        } catch {
          throw new Error("Fennelwick host requests must contain JSON.");
        }
      }
    }
    const answer = await invoke("fennelwick_request", { request: apiRequest });
    if (signal?.aborted) throw abortError();
    const empty = answer.status === 204 || answer.status === 205 || answer.status === 304;
    return new Response(empty ? null : answer.body, {
      status: answer.status,
      headers: { "Content-Type": answer.content_type },
    });
  }

  globalThis.fetch = guestFetch as typeof fetch;
}

export function waitForFennelwickRender(root: HTMLElement, render: () => unknown): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const before = new Set<Node>(Array.from(root.childNodes));
    let rendered = false;
    let drawn = false;
    let done = false;
    let frame = 0;
    let drawTimer: ReturnType<typeof setTimeout> | undefined;

    const finish = (error?: unknown) => {
      if (done) return;
      done = true;
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
      if (drawTimer !== undefined) clearTimeout(drawTimer);
      clearTimeout(limit);
      if (error === undefined) resolve();
      else reject(error instanceof Error ? error : new Error(String(error)));
    };
    const markDrawn = () => {
      if (drawn) return;
      drawn = true;
      if (rendered) finish();
    };
    const observer = new MutationObserver(() => {
      if (!Array.from(root.childNodes).some((node) => !before.has(node))) return;
      observer.disconnect();
      drawTimer = setTimeout(markDrawn, 100);
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => {
          frame = 0;
          markDrawn();
        });
      });
    });
    observer.observe(root, { childList: true });
    const limit = setTimeout(() => finish(new Error("The Fennelwick did not render in time.")), RENDER_LIMIT_MS);

    Promise.resolve()
      .then(render)
      .then(
        () => {
          rendered = true;
          if (drawn) finish();
        },
        (error: unknown) => finish(error ?? new Error("The Fennelwick failed to render.")),
      );
  });
}

export async function bootFennelwick(): Promise<void> {
  const boot = await pageInvoke("fennelwick_bootstrap");
  installFennelwickFetch(pageInvoke);
  const runtimeUrl = new URL("./runtime.mjs", globalThis.location.href).href;
  const runtime = (await import(/* @vite-ignore */ runtimeUrl)) as {
    bootFennelwickPreview: (options: { moduleUrl: string; fennelwickId: string; rootId: string }) => unknown;
  };
  const root = document.getElementById(ROOT_ID);
  if (!root) throw new Error("The Fennelwick root is unavailable.");
  const moduleUrl = new URL("./user.mjs", globalThis.location.href).href;
  await waitForFennelwickRender(root, () =>
    runtime.bootFennelwickPreview({ moduleUrl, fennelwickId: boot.fennelwickId, rootId: ROOT_ID }),
  );
}

export async function startFennelwickGuest(
  boot: () => Promise<void> = bootFennelwick,
  invoke: Invoke = pageInvoke,
): Promise<void> {
  try {
    await boot();
    await invoke("fennelwick_ready", { ready: true });
  } catch {
    const root = document.getElementById(ROOT_ID);
    if (root) {
      const error = document.createElement("div");
      error.id = "guest-error";
      error.setAttribute("role", "alert");
      error.textContent = ERROR_TEXT;
      root.replaceChildren(error);
    }
    await invoke("fennelwick_ready", { ready: false }).catch(() => undefined);
  }
}

void startFennelwickGuest();
