import { describe, expect, it } from "vitest";
import { addableSubjects, readShareSettings, shareButtonOf, shareLinkOf } from "./shareLink";

describe("share link", () => {
  it.each([
    ["https://x.test/", "chat-1", "https://x.test/ai/chat-1"],
    ["https://x.test", "chat-1", "https://x.test/ai/chat-1"],
    ["https://x.test/base/", "a/b c?", "https://x.test/base/ai/a%2Fb%20c%3F"],
  ])("%s + %s", (origin, chatId, link) => {
    expect(shareLinkOf(origin, chatId)).toBe(link);
  });
});

describe("share settings", () => {
  it("offers only subjects without a permission, matched by type and id", () => {
    const settings = readShareSettings({
      success: true,
      data: {
        permissions: [{ id: "p1", subjectType: "user", subjectId: "u1", subjectName: "Grace" }],
        subjects: [
          { type: "user", id: "u1", name: "Grace" },
          { type: "group", id: "u1", name: "Team u1" },
          { type: "user", id: "u2", name: "Alan" },
          { type: "robot", id: "r", name: "?" },
        ],
      },
    });
    expect(settings && addableSubjects(settings).map((s) => s.name)).toEqual(["Team u1", "Alan"]);
    expect(readShareSettings({ success: false, error: "no" })).toBeNull();
  });

  it.each([
    [{ loading: true, busy: true, canAdmin: false, chatId: null }, "Loading chat", false],
    [{ loading: false, busy: true, canAdmin: true, chatId: "c" }, "Wait for the current response to finish", false],
    [{ loading: false, busy: false, canAdmin: false, chatId: null }, "Start a chat to enable sharing", false],
    [{ loading: false, busy: false, canAdmin: false, chatId: "c" }, "You do not have permission to share this chat", false],
    [{ loading: false, busy: false, canAdmin: true, chatId: "c" }, "Share chat", true],
  ])("button %j", (state, tooltip, enabled) => {
    expect(shareButtonOf(state)).toEqual({ tooltip, enabled });
  });
});
