import { afterEach, describe, expect, it, vi } from "vitest";

describe("nextRevision", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.resetModules();
  });

  it("still increases when the clock stands still or goes back", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-13T12:00:00.000Z"));
    const { nextRevision } = await import("./revision");
    const start = Date.parse("2026-12-13T12:00:00.000Z") * 1000;
    expect(nextRevision()).toBe(start + 1);
    expect(nextRevision()).toBe(start + 2);
    vi.setSystemTime(new Date("2026-12-13T11:00:00.000Z"));
    expect(nextRevision()).toBe(start + 3);
    vi.setSystemTime(new Date("2026-12-13T12:00:01.000Z"));
    expect(nextRevision()).toBe(start + 1_000_000);
  });
});
