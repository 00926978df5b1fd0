// The stub chat service with the routes around a chat: the prompt queue, the chat list, sharing, the model
// list and the agent summaries. Everything else goes to `StubChatService`.
import { StubChatService } from "./chatService";
import type { CommandAnswer, CommandTable } from "./harness";

const json = (status: number, body: unknown): CommandAnswer => ({
  result: { status, body: JSON.stringify(body), content_type: "application/json" },
});

export interface QueueItem {
  id: string;
  mode: "steering" | "queued";
  rank: number;
  createdAt: string;
  updatedAt: string;
  content: string;
  attachments: unknown[];
  model?: string;
}

export const MODELS = [
  { id: "claude-sonnet-4-6", label: "Claude Sonnet 4.6", relativeCost: 2 },
  { id: "claude-haiku-4-5", label: "Claude Haiku 4.5" },
  { id: "gpt-5", contextTokens: 400_000 },
  { id: "meta-llama/llama-3.1-70b-instruct" },
  { id: "google/gemini-2.5-flash", label: "Gemini 2.5 Flash" },
];

export const AGENT_SUMMARIES = [
  { id: "agent-7", label: "Release captain", description: "Runs the weekly release checklist", model: "gpt-5" },
  { id: "agent-8", label: "Data scout", description: "Finds figures in the warehouse" },
];

export class ExtrasChatService extends StubChatService {
  queue = new Map<string, QueueItem[]>();
  chatList: Record<string, unknown>[] = [];
  share = {
    permissions: [{ id: "perm-1", subjectType: "user", subjectId: "u-grace", subjectName: "Grace Hopper", subjectEmail: "grace@example.com" }],
    subjects: [
      { type: "user", id: "u-grace", name: "Grace Hopper", email: "grace@example.com" },
      { type: "user", id: "u-alan", name: "Alan Turing", email: "alan@example.com" },
      { type: "group", id: "g-ops", name: "Operations" },
    ],
  };
  /** Routes that answer 500 with this text, keyed by "METHOD path-prefix". */
  failures = new Map<string, string>();
  private readonly holds = new Map<string, Promise<void>>();
  private nextItem = 1;

  override commands(): CommandTable {
    const base = super.commands();
    const fallback = base.cloud_request as (args: unknown) => CommandAnswer;
    return {
      ...base,
      cloud_request: async (args) => {
        const { request } = args as { request: { method: string; path: string; body?: unknown } };
        const held = this.byPrefix(this.holds, request.method, request.path);
        if (held) await held;
        return this.extra(request) ?? fallback(args);
      },
    };
  }

  /** Keeps the answers of requests to "METHOD path-prefix" back until the returned function is called. */
  hold(key: string): () => void {
    let release!: () => void;
    this.holds.set(key, new Promise<void>((resolve) => (release = resolve)));
    return () => {
      this.holds.delete(key);
      release();
    };
  }

  /** The agent takes a queued prompt by itself (a steering prompt into its next step): it leaves the queue and joins the chat. */
  takeQueued(chatId: string, itemId: string): void {
    const items = this.queue.get(chatId) ?? [];
    const item = items.find((i) => i.id === itemId);
    const chat = this.chats.get(chatId);
    if (!item || !chat) throw new Error(`No queued prompt ${itemId} in ${chatId}`);
    this.queue.set(chatId, items.filter((i) => i !== item));
    const sequence = chat.turns.length + 1;
    chat.turns.push({
      id: `${chatId}-u${sequence}`,
      sequence,
      actor: "user",
      status: "completed",
      createdAt: new Date().toISOString(),
      blocks: [{ id: `${chatId}-u${sequence}-b`, sequence: 0, type: "text", body: item.content }],
    });
  }

  private byPrefix<T>(table: Map<string, T>, method: string, path: string): T | undefined {
    for (const [key, value] of table) if (`${method} ${path}`.startsWith(key)) return value;
    return undefined;
  }

  private failureFor(method: string, path: string): string | undefined {
    return this.byPrefix(this.failures, method, path);
  }

  private extra(request: { method: string; path: string; body?: unknown }): CommandAnswer | null {
    const { method, path } = request;
    const body = (request.body ?? {}) as Record<string, unknown>;
    const failure = this.failureFor(method, path);
    if (failure !== undefined && (path.startsWith("/api/llm/v2/chat/prompt-queue") || path.startsWith("/api/chats"))) {
      this.requests.push(request);
      return json(500, { message: failure, error: failure });
    }
    if (method === "GET" && path === "/api/llm/v1/models") return json(200, MODELS);
    if (method === "GET" && path === "/api/subagents?view=summary") return json(200, { subagents: AGENT_SUMMARIES });
    if (method === "GET" && path === "/api/chats?limit=100") return json(200, { chats: this.chatList });
    const share = /^\/api\/chats\/([^/?]+)\/share$/.exec(path);
    if (share) {
      this.requests.push(request);
      if (method === "POST" && body.action === "add") {
        const subject = this.share.subjects.find((s) => s.type === body.subjectType && s.id === body.subjectId);
        if (subject) {
          this.share.permissions.push({ id: `perm-${subject.id}`, subjectType: subject.type, subjectId: subject.id, subjectName: subject.name, subjectEmail: subject.email ?? "" });
        }
      } else if (method === "POST" && body.action === "remove") {
        this.share.permissions = this.share.permissions.filter((p) => p.id !== body.permissionId);
      }
      return json(200, { success: true, data: { ...this.share, shareUrl: `https://api.test/ai/${share[1]}` } });
    }
    if (!path.startsWith("/api/llm/v2/chat/prompt-queue")) return null;
    this.requests.push(request);
    const listMatch = /^\/api\/llm\/v2\/chat\/prompt-queue\?chatId=([^&]+)$/.exec(path);
    if (method === "GET" && listMatch) return json(200, { items: this.queue.get(decodeURIComponent(listMatch[1])) ?? [] });
    const chatId = String(body.chatId ?? "");
    const items = this.queue.get(chatId) ?? [];
    if (method === "POST" && path === "/api/llm/v2/chat/prompt-queue") {
      const now = new Date().toISOString();
      const input = body.input as { content: string };
      const item: QueueItem = {
        id: `q-${this.nextItem++}`,
        mode: body.mode === "steering" ? "steering" : "queued",
        rank: items.length + 1,
        createdAt: now,
        updatedAt: now,
        content: input.content,
        attachments: [],
        model: String(body.model ?? ""),
      };
      this.queue.set(chatId, [...items, item]);
      return json(200, { item });
    }
    if (method === "POST" && path === "/api/llm/v2/chat/prompt-queue/reorder") {
      const ids = body.orderedItemIds as string[];
      const reordered = items.map((item) => (ids.includes(item.id) ? { ...item, rank: ids.indexOf(item.id) + 1 } : item));
      this.queue.set(chatId, reordered);
      return json(200, { items: reordered });
    }
    const itemMatch = /^\/api\/llm\/v2\/chat\/prompt-queue\/([^/?]+)(\?chatId=(.+))?$/.exec(path);
    if (itemMatch && (method === "PATCH" || method === "DELETE")) {
      const owner = method === "DELETE" ? decodeURIComponent(itemMatch[3] ?? "") : chatId;
      const list = this.queue.get(owner) ?? [];
      const item = list.find((i) => i.id === decodeURIComponent(itemMatch[1]));
      if (!item) return json(404, { error: "Queued prompt not found" });
      if (method === "DELETE") {
        this.queue.set(owner, list.filter((i) => i !== item));
        return { result: { status: 204, body: "", content_type: "application/json" } };
      }
      const input = (body.input ?? {}) as { content?: string };
      if (typeof input.content === "string") item.content = input.content;
      if (body.mode === "steering" || body.mode === "queued") item.mode = body.mode;
      item.updatedAt = new Date().toISOString();
      return json(200, { item });
    }
    return json(404, { error: `No stub for ${method} ${path}` });
  }
}
