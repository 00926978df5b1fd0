import { DesktopApiError, fetchJson } from "../bridge/fetchJson";
import { isJsonObject } from "../kit/json";

/** A failed chat request: the text to show and the answer's HTTP status, as `fetchJson` reports its own. */
export { DesktopApiError as ChatRequestError };

export interface SendBody {
  chatId?: string;
  input: { content: string; fileAssetIds: string[] };
  model: string;
  subagentId?: string;
  context?: { resource: "fennelwick"; resourceId: string };
  windowContext: WindowContextEntry[];
  planMode: boolean;
  timeZone: string;
}

export interface WindowContextEntry {
  kind: "fennelwick" | "mireva-chat";
  title: string;
  resourceId: string | null;
  open: boolean;
  workspace: 1;
}

/** What the chat session needs of the service; the page's implementation goes through the desktop bridge. */
export interface ChatApi {
  /** Not abortable: through the desktop bridge an abort only stops the page waiting, never the request. */
  send(body: SendBody): Promise<{ chatId: string }>;
  snapshot(chatId: string, signal: AbortSignal): Promise<unknown>;
  cancel(chatId: string): Promise<void>;
  compact(chatId: string, model: string, timeZone: string): Promise<{ compacting: boolean; compacted: boolean }>;
  olderTurns(chatId: string, before: number, signal: AbortSignal): Promise<unknown>;
  fennelwick(id: string): Promise<unknown>;
  subagent(agentId: string): Promise<unknown>;
}

function chatPath(chatId: string): string {
  return `/api/llm/v2/chat/responses/${encodeURIComponent(chatId)}`;
}

/** The failure text of a non-2xx answer: its JSON `message`, else its `error`, else the fall-back. */
export async function failureOf(response: Response, fallback: string): Promise<DesktopApiError> {
  let message: string | undefined;
  try {
    const value: unknown = JSON.parse(await response.text());
    if (isJsonObject(value)) {
      if (typeof value.message === "string" && value.message) message = value.message;
      else if (typeof value.error === "string" && value.error) message = value.error;
    }
  } catch {
    // Not JSON: the fall-back text says what happened.
  }
  return new DesktopApiError(message ?? fallback, response.status);
}

export async function jsonOf(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text());
  } catch {
    return null;
  }
}

export const JSON_HEADERS = { "Content-Type": "application/json" };

export const fetchChatApi: ChatApi = {
  async send(body) {
    const response = await fetch("/api/llm/v2/chat/responses", {
      method: "POST",
      headers: JSON_HEADERS,
      body: JSON.stringify(body),
    });
    if (!response.ok) throw await failureOf(response, `HTTP error! status: ${response.status}`);
    const answer = await jsonOf(response);
    if (!isJsonObject(answer) || typeof answer.chatId !== "string" || !answer.chatId) {
      throw new DesktopApiError("An unexpected error occurred.", response.status);
    }
    return { chatId: answer.chatId };
  },
  async snapshot(chatId, signal) {
    const response = await fetch(`${chatPath(chatId)}?turnLimit=30`, { cache: "no-store", signal });
    if (!response.ok) throw await failureOf(response, `HTTP error! status: ${response.status}`);
    return jsonOf(response);
  },
  async olderTurns(chatId, before, signal) {
    const response = await fetch(`${chatPath(chatId)}/turns?before=${before}&limit=30`, { cache: "no-store", signal });
    if (!response.ok) throw await failureOf(response, `Failed to load earlier messages: ${response.status}`);
    return jsonOf(response);
  },
  async cancel(chatId) {
    const response = await fetch(chatPath(chatId), {
      method: "PUT",
      headers: JSON_HEADERS,
      body: JSON.stringify({ action: "CANCEL" }),
    });
    if (!response.ok) {
      throw await failureOf(response, "There was an error trying to stop the agent. Please try again.");
    }
  },
  async compact(chatId, model, timeZone) {
    const response = await fetch(`${chatPath(chatId)}/compact`, {
      method: "POST",
      headers: JSON_HEADERS,
      body: JSON.stringify({ model, timeZone }),
    });
    if (!response.ok) throw await failureOf(response, `Failed to compact chat: ${response.status}`);
    const answer = await jsonOf(response);
    return {
      compacting: isJsonObject(answer) && answer.compacting === true,
      compacted: isJsonObject(answer) && answer.compacted === true,
    };
  },
  async fennelwick(id) {
    return fetchJson(`/api/fennelwicks/${encodeURIComponent(id)}`);
  },
  async subagent(agentId) {
    const response = await fetch(`/api/subagents/${encodeURIComponent(agentId)}`);
    if (!response.ok) throw new DesktopApiError(`Request failed: ${response.status}`, response.status);
    return jsonOf(response);
  },
};

export function isAbort(error: unknown): boolean {
  return (error instanceof DOMException || error instanceof Error) && error.name === "AbortError";
}

export function browserTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}
