// The chat service of the page tests with attachments, speech recognition and the model list added: an
// upload is announced with a storage URL the test routes, then completed or deleted.
import { StubChatService } from "./chatService";
import type { CommandAnswer, CommandTable } from "./harness";

export const STORAGE_ORIGIN = "https://storage.test";

const json = (status: number, body: unknown): CommandAnswer => ({
  result: { status, body: JSON.stringify(body), content_type: "application/json" },
});
const empty = (): CommandAnswer => ({ result: { status: 204, body: "", content_type: "application/json" } });

export const MODELS = [
  {
    id: "claude-sonnet-4-6",
    label: "Claude Sonnet 4.6",
    capabilities: {
      attachments: {
        text: { modes: ["extract_text"] },
        image: { modes: ["native_url"], mimeTypes: ["image/png", "image/jpeg"] },
        pdf: { modes: ["native_bytes"] },
      },
    },
  },
];

export class StubAttachmentService extends StubChatService {
  uploads = new Map<string, { chatId: string; filename: string; mimeType: string; state: string }>();
  transcript = "hello from the fake microphone";
  private nextUpload = 1;
  private nextChat = 1;

  override commands(): CommandTable {
    const base = super.commands();
    const chat = base.cloud_request as (args: unknown) => CommandAnswer;
    return {
      ...base,
      cloud_request: (args) => this.route(args as { request: { method: string; path: string; body?: unknown } }) ?? chat(args),
    };
  }

  private route({ request }: { request: { method: string; path: string; body?: unknown } }): CommandAnswer | null {
    const { method, path } = request;
    const body = request.body as Record<string, unknown> | undefined;
    if (method === "GET" && path === "/api/llm/v1/models") {
      this.requests.push(request);
      return json(200, MODELS);
    }
    if (method === "POST" && path === "/api/llm/v2/chat/uploads/init") {
      this.requests.push(request);
      let chatId = body?.chatId as string | undefined;
      if (!chatId) {
        chatId = `chat-u${this.nextChat++}`;
        this.addChat({ id: chatId, status: "completed", turns: [], pollsUntilDone: 0, label: "Attachments" });
      }
      const id = `fa-${this.nextUpload++}`;
      this.uploads.set(id, { chatId, filename: String(body?.filename), mimeType: String(body?.mimeType), state: "announced" });
      return json(200, { chatId, fileAssetId: id, uploadUrl: `${STORAGE_ORIGIN}/bucket/${id}?sig=abc` });
    }
    const upload = /^\/api\/llm\/v2\/chat\/uploads\/([^/?]+)$/.exec(path);
    if (upload && (method === "POST" || method === "DELETE")) {
      this.requests.push(request);
      const entry = this.uploads.get(upload[1]);
      if (!entry) return json(404, { message: "Upload not found" });
      entry.state = method === "POST" ? "completed" : "deleted";
      return empty();
    }
    if (method === "POST" && path === "/api/stt/transcribe") {
      this.requests.push(request);
      return json(200, { text: this.transcript });
    }
    return null;
  }
}
