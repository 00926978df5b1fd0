import { describe, expect, it } from "vitest";
import { isJsonObject } from "./json";

describe("isJsonObject", () => {
  it.each([
    [{}, true],
    [{ id: "a", items: [] }, true],
    [JSON.parse('{"error":"x"}'), true],
    [[], false],
    [[{ id: "a" }], false],
    [null, false],
    [undefined, false],
    ["{}", false],
    [0, false],
    [true, false],
  ])("%j → %s", (value, expected) => {
    expect(isJsonObject(value)).toBe(expected);
  });
});
