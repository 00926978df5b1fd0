import { isJsonObject } from "../kit/json";

export const UNEXPECTED_RESPONSE_TEXT = "Mireva returned an unexpected response. Please retry.";

/** An API answer that `fetchJson` could not turn into a value, with the answer's HTTP status. */
export class DesktopApiError extends Error {
  readonly status: number;

  constructor(message: string, status: number) {
    super(message);
    this.name = "DesktopApiError";
    this.status = status;
  }
}

function isSuccess(status: number): boolean {
  return status >= 200 && status <= 299;
}

/**
 * GETs an API path through the page's `fetch` (so through the desktop API bridge) and answers the parsed
 * JSON value. A non-2xx answer rejects with the server's `error` text when it gives one.
 */
export async function fetchJson<T = unknown>(path: string): Promise<T> {
  const response = await fetch(path);
  const fallback = isSuccess(response.status)
    ? UNEXPECTED_RESPONSE_TEXT
    : `Mireva could not complete the request (HTTP ${response.status}).`;
  let value: unknown;
  try {
    value = JSON.parse(await response.text());
  } catch {
    throw new DesktopApiError(fallback, response.status);
  }
  if (!isSuccess(response.status)) {
    const serverText = isJsonObject(value) ? value.error : undefined;
    throw new DesktopApiError(typeof serverText === "string" ? serverText : fallback, response.status);
  }
  return value as T;
}
