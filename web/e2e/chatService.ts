// An in-memory chat service behind the stub host's `cloud_request`, for page tests of the agent view. A chat
// answers each message with a snapshot that is "processing" for its first polls and then "completed".
import type { CommandAnswer, CommandTable } from "./harness";

export const PROFILE = {
  id: "5b0d3f5e-3c1a-4a53-9b0e-0c2a6f1d9e11",
  workspaceId: "7c1e2f3a-4b5c-4d6e-8f90-a1b2c3d4e5f6",
  email: "ada@example.com",
  fullName: "Ada Lovelace",
  desktopEpoch: 3,
};

export const AGENT_SESSION = {
  profile: PROFILE,
  apiBaseUrl: "https://api.test/",
  fennelwick: { id: "board", name: "Board" },
};

interface Chat {
  id: string;
  status: string;
  turns: Record<string, unknown>[];
  pollsUntilDone: number;
  label?: string;
  extra?: Record<string, unknown>;
}

const json = (status: number, body: unknown): CommandAnswer => ({
  result: { status, body: JSON.stringify(body), content_type: "application/json" },
});

export class StubChatService {
  chats = new Map<string, Chat>();
  requests: { method: string; path: string; body?: unknown }[] = [];
  /** How many polls a new answer stays "processing". */
  processingPolls = 2;
  /** When set, a message that starts a new chat lands in this existing chat instead. */
  newChatId: string | null = null;
  private next = 1;

  addChat(chat: Chat): void {
    this.chats.set(chat.id, chat);
  }

  answerFor(text: string): string {
    return `You said **${text}**. Here is a list:\n\n- one\n- two\n\n\`\`\`ts\nconst answer = 42;\n\`\`\``;
  }

  commands(): CommandTable {
    return {
      agent_window_session: { result: AGENT_SESSION },
      agent_window_ready: { result: null },
      list_fennelwick_windows: { result: [{ id: "fennelwick-1", title: "Board", resourceId: "board", open: true }] },
      open_external: { result: null },
      cloud_request: (args) => this.request(args as { request: { method: string; path: string; body?: unknown } }),
    };
  }

  private snapshotOf(chat: Chat) {
    return { id: chat.id, status: chat.status, turns: chat.turns, canEdit: true, label: chat.label ?? "Board chat", ...chat.extra };
  }

  private request({ request }: { request: { method: string; path: string; body?: unknown } }): CommandAnswer {
    this.requests.push(request);
    const { method, path, body } = request;
    if (method === "GET" && path === "/api/subagents") {
      return json(200, { success: true, subagents: [{ id: "agent-1", fennelwickId: "board", label: "Board keeper" }] });
    }
    // An empty prompt queue: the page loads it for every chat it follows.
    if (method === "GET" && path.startsWith("/api/llm/v2/chat/prompt-queue?")) return json(200, { items: [] });
    if (method === "POST" && path === "/api/llm/v2/chat/responses") {
      const input = body as { chatId?: string; input: { content: string } };
      const chat = this.chats.get(input.chatId ?? this.newChatId ?? "");
      const target = chat ?? { id: `chat-${this.next++}`, status: "processing", turns: [], pollsUntilDone: 0 };
      const sequence = target.turns.length + 1;
      const now = new Date().toISOString();
      target.turns.push({
        id: `${target.id}-u${sequence}`,
        sequence,
        actor: "user",
        status: "completed",
        createdAt: now,
        blocks: [{ id: `${target.id}-u${sequence}-b`, sequence: 0, type: "text", body: input.input.content }],
      });
      target.turns.push({
        id: `${target.id}-a${sequence + 1}`,
        sequence: sequence + 1,
        actor: "assistant",
        status: "streaming",
        createdAt: now,
        startedAt: now,
        usage: { inputTokens: 1200, totalTokens: 1800 },
        blocks: [],
        pendingText: this.answerFor(input.input.content),
      });
      target.status = "processing";
      target.pollsUntilDone = this.processingPolls;
      this.chats.set(target.id, target);
      return json(200, { chatId: target.id });
    }
    const snapshotPath = /^\/api\/llm\/v2\/chat\/responses\/([^/?]+)\?turnLimit=30$/.exec(path);
    if (method === "GET" && snapshotPath) {
      const chat = this.chats.get(decodeURIComponent(snapshotPath[1]));
      if (!chat) return json(404, { error: "Chat not found" });
      if (chat.status === "processing") {
        if (chat.pollsUntilDone > 0) chat.pollsUntilDone -= 1;
        else this.finish(chat);
      }
      return json(200, this.snapshotOf(chat));
    }
    const cancelPath = /^\/api\/llm\/v2\/chat\/responses\/([^/?]+)$/.exec(path);
    if (method === "PUT" && cancelPath) {
      const chat = this.chats.get(decodeURIComponent(cancelPath[1]));
      if (chat) chat.status = "cancelled";
      return { result: { status: 204, body: "", content_type: "application/json" } };
    }
    return json(404, { error: `No stub for ${method} ${path}` });
  }

  private finish(chat: Chat): void {
    for (const turn of chat.turns) {
      if (turn.status !== "streaming") continue;
      turn.status = "completed";
      turn.completedAt = new Date().toISOString();
      turn.blocks = [{ id: `${turn.id}-text`, sequence: 0, type: "text", state: "done", body: turn.pendingText }];
      delete turn.pendingText;
    }
    chat.status = "completed";
  }
}
