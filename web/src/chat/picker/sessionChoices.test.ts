import { describe, expect, it, vi } from "vitest";
import type { ChatApi } from "../chatApi";
import { AiV2ChatController, DEFAULT_MODEL } from "../AiV2ChatController";

function session(chatId: string | null, agentId?: string) {
  const api = {
    send: vi.fn<ChatApi["send"]>(async () => ({ chatId: "chat-9" })),
    snapshot: vi.fn<ChatApi["snapshot"]>(() => new Promise(() => {})),
    olderTurns: vi.fn(),
    cancel: vi.fn(async () => undefined),
    compact: vi.fn(),
    fennelwick: vi.fn(),
    subagent: vi.fn(),
  } as unknown as ChatApi;
  return new AiV2ChatController({ api, chatId, agentId, windowContext: () => [], timeZone: "UTC" });
}

describe("the picker's effect on the chat session", () => {
  it("a model list without the current model replaces it by its first, unless an agent is set", () => {
    const plain = session(null);
    plain.adoptModelList(["gpt-5", DEFAULT_MODEL]);
    expect(plain.getState().model).toBe(DEFAULT_MODEL);
    plain.adoptModelList(["gpt-5", "claude-haiku-4-5"]);
    expect(plain.getState().model).toBe("gpt-5");

    const withAgent = session(null, "agent-1");
    withAgent.adoptModelList(["gpt-5"]);
    expect(withAgent.getState().model).toBe(DEFAULT_MODEL);
  });

  it("choosing an agent sets its label and model; choosing a model in a new chat lets the agent go", () => {
    const s = session(null);
    s.setAgent({ id: "agent-7", label: "", model: "gpt-5" });
    expect(s.getState()).toMatchObject({ agentId: "agent-7", agentLabel: "Agent", model: "gpt-5" });
    s.setModel("claude-haiku-4-5");
    expect(s.getState()).toMatchObject({ agentId: undefined, model: "claude-haiku-4-5" });
  });

  it("an existing chat keeps its agent when the model changes, and takes no other agent", () => {
    const s = session("chat-1", "agent-1");
    s.setModel("gpt-5");
    s.setAgent({ id: "agent-7" });
    expect(s.getState()).toMatchObject({ agentId: "agent-1", model: "gpt-5" });
  });

  it("sends the chosen model, agent and plan mode", async () => {
    const s = session(null);
    s.setAgent({ id: "agent-7", label: "Release captain", model: "gpt-5" });
    s.setPlanMode(true);
    s.setInput("Ship it");
    await s.send();
    const api = (s as unknown as { options: { api: ChatApi } }).options.api;
    expect(api.send).toHaveBeenCalledWith(expect.objectContaining({ model: "gpt-5", subagentId: "agent-7", planMode: true }));
    s.dispose(false);
  });
});
