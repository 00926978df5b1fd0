import { describe, expect, it } from "vitest";
import { fitText } from "./snapshotTexts";

const bytes = (text: string) => new TextEncoder().encode(text).length;

describe("texts cut to the core's limits", () => {
  it.each<[string, string, number, string]>([
    ["a text within the limit stays", "Studio", 10, "Studio"],
    ["a text exactly at the limit stays", "abcdefghij", 10, "abcdefghij"],
    ["one byte over is cut, with an ellipsis, within the limit", "abcdefghijk", 10, "abcdefg\u2026"],
    ["a two-byte letter is never split", "ééééé\u00e9", 10, "ééé\u2026"],
    ["an emoji (four bytes, two code units) is never split", "ab\u{1F680}\u{1F680}\u{1F680}", 10, "ab\u{1F680}\u2026"],
    ["NUL characters go, wherever they are", "a\0b\0c", 10, "abc"],
  ])("%s", (_name, text, limit, expected) => {
    const fitted = fitText(text, limit);
    expect(fitted).toBe(expected);
    expect(bytes(fitted)).toBeLessThanOrEqual(limit);
  });
});
