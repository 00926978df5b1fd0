import { jsonOf } from "./chatApi";
import { isJsonObject } from "../kit/json";
import { DesktopApiError } from "../bridge/fetchJson";

/** The cache rules of the chat list, the model list and the agent summaries. */
export const LIST_CACHE_OPTIONS = {
  revalidateOnFocus: false,
  revalidateOnReconnect: false,
  dedupingInterval: 30_000,
  keepPreviousData: true,
} as const;

/** GET of a list whose failure text is the answer's `error`, else the fall-back. */
export async function fetchWithErrorText(path: string, fallback: string): Promise<unknown> {
  const response = await fetch(path);
  const body = await jsonOf(response);
  if (!response.ok || (isJsonObject(body) && body.success === false)) {
    const text = isJsonObject(body) && typeof body.error === "string" && body.error ? body.error : fallback;
    throw new DesktopApiError(text, response.status);
  }
  return body;
}

/** GET whose failure text is "Request failed: " and the status. */
export async function fetchOrStatus(path: string): Promise<unknown> {
  const response = await fetch(path);
  if (!response.ok) throw new DesktopApiError(`Request failed: ${response.status}`, response.status);
  return jsonOf(response);
}
