import { describe, expect, it } from "vitest";
import { type QueueingFacts, queueingAllowed } from "./queueRules";

const WORKING: QueueingFacts = { working: true, chatId: "c1", submitting: false, canEdit: true, legacyReadOnly: false, cancelRequested: false, status: "running" };

describe("when a message goes to the queue", () => {
  it.each<[string, Partial<QueueingFacts>, boolean]>([
    ["the agent works on the chat", {}, true],
    ["the agent is idle", { working: false, status: "completed" }, false],
    ["the first message is still making the chat", { chatId: null, submitting: true }, false],
    ["the user's own message is still on its way", { submitting: true }, false],
    ["the user may not write", { canEdit: false }, false],
    ["a legacy chat", { legacyReadOnly: true }, false],
    ["a stop was asked for", { cancelRequested: true }, false],
    ["the chat is stopping", { status: "cancelling" }, false],
  ])("%s", (_name, change, allowed) => {
    expect(queueingAllowed({ ...WORKING, ...change })).toBe(allowed);
  });
});
