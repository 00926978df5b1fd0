import type { ApiRequest, HostedWindow, NativeInvoke } from "../native/commands";
import { invokeNative } from "../native/native";
import { hasFragment, isSameOrigin, pageUrl, pathAndQuery } from "./urls";
import { isJsonObject } from "../kit/json";

export const ACCOUNT_CHANGED_TEXT = "Your account changed. Please retry this action.";
export const CANCELLED_TEXT = "The request was cancelled.";
export const CREDENTIALS_TEXT = "Credentials must not be supplied by desktop JavaScript.";
export const NATIVE_HOST_ONLY_TEXT = "Desktop network requests must use the native host.";
export const API_PATHS_ONLY_TEXT = "Only Mireva API paths are supported by the desktop bridge.";
export const JSON_BODIES_ONLY_TEXT = "The desktop API bridge accepts JSON bodies only.";
export const PREVIEW_UNAVAILABLE_TEXT = "Image preview unavailable.";
export const INVALID_STATUS_TEXT = "The Mireva response has an invalid status.";

const PREVIEW_PATH = /^\/api\/llm\/v2\/chat\/files\/[^/?#]+\/preview$/;
const PREVIEW_IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);
const UPLOAD_INIT_PATH = "/api/llm/v2/chat/uploads/init";
const NULL_BODY_STATUSES = new Set([204, 205, 304]);

/** Chat requests whose `windowContext` the core fills in: the page cannot see the hosted windows. */
function carriesWindowContext(method: string, path: string): boolean {
  if (method === "POST") return path === "/api/llm/v2/chat/responses" || path === "/api/llm/v2/chat/prompt-queue";
  return method === "PATCH" && /^\/api\/llm\/v2\/chat\/prompt-queue\/[^/]+$/.test(path);
}

function cancelledError(): DOMException {
  return new DOMException(CANCELLED_TEXT, "AbortError");
}

function base64Bytes(data: string): Uint8Array<ArrayBuffer> {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * Page code talks to the service's API through this bridge and never holds a token: same-origin "/api/..."
 * requests become `cloud_request` calls of the core, which adds the account's credentials. The bridge only
 * answers while enabled for a session; every `reset` starts a new generation, so an answer that belongs to
 * an earlier account or workspace never reaches the page.
 */
export class DesktopApiBridge {
  invoke: NativeInvoke = invokeNative;
  /** The browser's own fetch, kept for direct uploads to storage URLs that the API handed out. */
  browserFetch: typeof fetch = window.fetch.bind(window);
  epoch = 0;
  enabled = false;
  sessionEpoch: number | undefined = undefined;
  uploadUrls = new Set<string>();
  assetUrls = new Map<string, Promise<string>>();
  objectUrls = new Set<string>();

  /** The replacement of the page's `fetch`. */
  fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const epoch = this.epoch;
    const sessionEpoch = this.assertCurrent(epoch);

    const request = input instanceof Request ? input : null;
    const url = new URL(request ? request.url : String(input), pageUrl());
    const method = (init?.method ?? request?.method ?? "GET").toUpperCase();
    const signal = init?.signal ?? request?.signal ?? undefined;
    if (signal?.aborted) throw cancelledError();

    const headers = new Headers(init?.headers ?? request?.headers);
    if (headers.has("Authorization") || headers.has("Cookie")) throw new Error(CREDENTIALS_TEXT);

    if (!isSameOrigin(url, pageUrl())) {
      if (method !== "PUT" || url.protocol !== "https:" || !this.uploadUrls.has(url.href)) {
        throw new Error(NATIVE_HOST_ONLY_TEXT);
      }
      const response = await this.abortable(
        this.browserFetch(input, { ...init, credentials: "omit", redirect: "error" }),
        signal,
      );
      this.assertCurrent(epoch);
      return response;
    }

    if (!url.pathname.startsWith("/api/") || hasFragment(url)) throw new Error(API_PATHS_ONLY_TEXT);

    let bodySource: unknown = init?.body;
    if (bodySource === undefined && request && request.method !== "GET" && request.method !== "HEAD") {
      bodySource = await request.text();
    }
    if (bodySource !== undefined && bodySource !== null && typeof bodySource !== "string") {
      throw new Error(JSON_BODIES_ONLY_TEXT);
    }
    let body: unknown = bodySource ? JSON.parse(bodySource) : undefined;
    this.assertCurrent(epoch);
    if (signal?.aborted) throw cancelledError();

    if (carriesWindowContext(method, url.pathname) && isJsonObject(body) && Array.isArray(body.windowContext)) {
      const windows = await this.abortable(this.invoke("list_fennelwick_windows", { sessionEpoch }), signal);
      this.assertCurrent(epoch);
      body = { ...body, windowContext: this.windowContext(windows, body.windowContext) };
    }

    const apiRequest: ApiRequest = { method, path: pathAndQuery(url) };
    if (body !== undefined) apiRequest.body = body;
    const answer = await this.abortable(this.invoke("cloud_request", { request: apiRequest, sessionEpoch }), signal);
    this.assertCurrent(epoch);

    // A browser response exists only for 200 to 599 (the constructor throws a RangeError otherwise); any
    // other status fails like a network error, which page code already handles.
    if (!Number.isInteger(answer.status) || answer.status < 200 || answer.status > 599) {
      throw new TypeError(INVALID_STATUS_TEXT);
    }
    if (url.pathname === UPLOAD_INIT_PATH && answer.status >= 200 && answer.status <= 299) {
      this.rememberUploadUrl(JSON.parse(answer.body));
    }
    return new Response(NULL_BODY_STATUSES.has(answer.status) ? null : answer.body, {
      status: answer.status,
      headers: { "Content-Type": answer.content_type },
    });
  };

  /** A chat-file preview path as a displayable object URL; any other path is answered unchanged. */
  resolveAsset = (path: string): Promise<string> => {
    if (!PREVIEW_PATH.test(path)) return Promise.resolve(path);
    const cached = this.assetUrls.get(path);
    if (cached) return cached;

    const epoch = this.epoch;
    let sessionEpoch: number;
    try {
      sessionEpoch = this.assertCurrent(epoch);
    } catch (error) {
      return Promise.reject(error);
    }
    const preview = this.loadPreview(path, epoch, sessionEpoch);
    this.assetUrls.set(path, preview);
    preview.catch(() => {
      // A failed preview is tried again on the next call, unless a reset already emptied the cache (and
      // the path may since hold a newer request).
      if (this.epoch === epoch) this.assetUrls.delete(path);
    });
    return preview;
  };

  /** Starts a new generation: requests and previews still under way fail, their leftovers are released. */
  reset(enabled = false, sessionEpoch?: number): void {
    this.epoch += 1;
    this.enabled = enabled;
    this.sessionEpoch = sessionEpoch;
    this.uploadUrls.clear();
    this.assetUrls.clear();
    for (const objectUrl of this.objectUrls) URL.revokeObjectURL(objectUrl);
    this.objectUrls.clear();
  }

  /** The session epoch of generation `epoch` while it is still the enabled one; throws otherwise. */
  assertCurrent(epoch: number): number {
    if (!this.enabled || this.sessionEpoch === undefined || this.sessionEpoch === null || this.epoch !== epoch) {
      throw new Error(ACCOUNT_CHANGED_TEXT);
    }
    return this.sessionEpoch;
  }

  /** Settles like `promise` unless `signal` aborts first. The core's work goes on; only the page stops waiting. */
  abortable<T>(promise: Promise<T>, signal?: AbortSignal | null): Promise<T> {
    if (!signal) return promise;
    if (signal.aborted) return Promise.reject(cancelledError());
    return new Promise<T>((resolve, reject) => {
      const onAbort = () => reject(cancelledError());
      signal.addEventListener("abort", onAbort, { once: true });
      promise.then(
        (value) => {
          signal.removeEventListener("abort", onAbort);
          resolve(value);
        },
        (error: unknown) => {
          signal.removeEventListener("abort", onAbort);
          reject(signal.aborted ? cancelledError() : error);
        },
      );
    });
  }

  /** The hosted windows as the core lists them, then the page's own chat entries; nothing else. */
  private windowContext(windows: HostedWindow[], pageEntries: unknown[]): unknown[] {
    const hosted = (Array.isArray(windows) ? windows : []).map((w) => ({
      kind: "fennelwick",
      title: w.title,
      resourceId: w.resourceId,
      open: w.open,
      workspace: 1,
    }));
    return [...hosted, ...pageEntries.filter((entry) => isJsonObject(entry) && entry.kind === "mireva-chat")];
  }

  private rememberUploadUrl(answer: unknown): void {
    if (!isJsonObject(answer) || typeof answer.uploadUrl !== "string") return;
    let upload: URL;
    try {
      upload = new URL(answer.uploadUrl);
    } catch {
      return;
    }
    if (upload.protocol === "https:" && upload.username === "" && upload.password === "") this.uploadUrls.add(upload.href);
  }

  private async loadPreview(path: string, epoch: number, sessionEpoch: number): Promise<string> {
    const asset = await this.invoke("cloud_asset", { path, sessionEpoch });
    this.assertCurrent(epoch);
    const mediaType = asset.content_type.split(";", 1)[0];
    if (!PREVIEW_IMAGE_TYPES.has(mediaType)) throw new Error(PREVIEW_UNAVAILABLE_TEXT);
    const objectUrl = URL.createObjectURL(new Blob([base64Bytes(asset.data)], { type: asset.content_type }));
    this.objectUrls.add(objectUrl);
    return objectUrl;
  }
}

/** The page's one bridge, made when this module loads, before the entry hands the page its `fetch`. */
export const desktopApiBridge = new DesktopApiBridge();
