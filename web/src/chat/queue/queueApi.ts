import { failureOf, JSON_HEADERS, jsonOf } from "../chatApi";
import type { PromptQueueApi } from "./promptQueue";

const QUEUE_PATH = "/api/llm/v2/chat/prompt-queue";
const itemPath = (itemId: string) => `${QUEUE_PATH}/${encodeURIComponent(itemId)}`;

async function call(path: string, init: RequestInit, fallback: string): Promise<unknown> {
  const response = await fetch(path, init);
  if (!response.ok) throw await failureOf(response, `${fallback}: ${response.status}`);
  return jsonOf(response);
}

const post = (body: unknown): RequestInit => ({ method: "POST", headers: JSON_HEADERS, body: JSON.stringify(body) });

/** The prompt queue routes, through the desktop bridge. */
export const fetchPromptQueueApi: PromptQueueApi = {
  list: (chatId) => call(`${QUEUE_PATH}?chatId=${encodeURIComponent(chatId)}`, { cache: "no-store" }, "Failed to load prompt queue"),
  queue: (body) => call(QUEUE_PATH, post(body), "Failed to queue prompt"),
  update: (itemId, body) =>
    call(itemPath(itemId), { method: "PATCH", headers: JSON_HEADERS, body: JSON.stringify(body) }, "Failed to update queued prompt"),
  remove: async (itemId, chatId) => {
    await call(`${itemPath(itemId)}?chatId=${encodeURIComponent(chatId)}`, { method: "DELETE" }, "Failed to delete queued prompt");
  },
  reorder: (body) => call(`${QUEUE_PATH}/reorder`, post(body), "Failed to reorder queued prompts"),
  start: (itemId, body) => call(itemPath(itemId), post(body), "Failed to start queued prompt"),
};
