import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { avatarColorsOf, initialsOf, textHash32 } from "./identity";

const INITIALS: Array<[string, string]> = [
  ["Ada Lovelace", "AL"],
  ["  ada   lovelace  ", "AL"],
  ["Ada Byron King Lovelace", "AL"],
  ["McDonald", "MD"],
  ["ada", "AD"],
  ["x", "X"],
  ["O'Brien", "OB"],
  ["r2d2", "R2"],
  ["José Núñez", "JN"],
  ["ada\u00a0lovelace", "AL"],
  ["(Ada) — Lovelace!", "AL"],
  ["Ada 😀 Lovelace", "AL"],
  // A decomposed é is one grapheme: base letter and combining accent stay together.
  ["e\u0301lan", "E\u0301L"],
  ["Ze\u0301ro Zoe", "ZZ"],
  // Two graphemes with more than four code points together: only the first is kept.
  ["e\u0301\u0302\u0303a\u0301", "E\u0301\u0302\u0303"],
  ["", "?"],
  ["   ", "?"],
  ["!!!", "?"],
  ["😀 ...", "?"],
];

describe.each([
  ["with Intl.Segmenter", false],
  ["without Intl.Segmenter", true],
])("initialsOf %s", (_mode, removeSegmenter) => {
  const intl = Intl as { Segmenter?: unknown };
  const segmenter = intl.Segmenter;
  beforeEach(() => {
    if (removeSegmenter) intl.Segmenter = undefined;
  });
  afterEach(() => {
    intl.Segmenter = segmenter;
  });

  it.each(INITIALS)("%j gives %j", (text, initials) => {
    expect(initialsOf(text)).toBe(initials);
  });

  it("answers the caller's fallback when nothing is left", () => {
    expect(initialsOf(" -- ", { fallback: "M" })).toBe("M");
    expect(initialsOf("Ada", { fallback: "M" })).toBe("AD");
  });
});

describe("textHash32", () => {
  it.each([
    ["", 3911746754],
    ["Ada Lovelace", 908147814],
    ["Mireva", 651230735],
    // Hashes UTF-16 units, not code points: the emoji is two units.
    ["😀", 559915262],
  ])("%j hashes to %d", (text, hash) => {
    expect(textHash32(text)).toBe(hash);
  });
});

function parseColour(text: string) {
  const match = /^(?:1px solid )?hsla?\(([\d.]+), ([\d.]+)%, ([\d.]+)%(?:, ([\d.]+))?\)$/.exec(text);
  if (!match) throw new Error(`not an HSL colour: ${text}`);
  const [hue, saturation, lightness, alpha] = match.slice(1).map((n) => (n === undefined ? undefined : Number(n)));
  return { hue, saturation, lightness, alpha };
}

describe("avatarColorsOf", () => {
  it("derives hue and tone from the name's hash", () => {
    const colours = avatarColorsOf("Ada Lovelace");
    expect(parseColour(colours.color)).toEqual({ hue: 135, saturation: 70, lightness: 78, alpha: undefined });
    expect(parseColour(colours.bgcolor)).toEqual({ hue: 135, saturation: 65, lightness: 40, alpha: 0.18 });
    expect(colours.border.startsWith("1px solid ")).toBe(true);
    expect(parseColour(colours.border)).toEqual({ hue: 135, saturation: 60, lightness: 50, alpha: 0.28 });
  });

  it("takes the caller's alphas", () => {
    const colours = avatarColorsOf("Ada Lovelace", { bgAlpha: 0.5, borderAlpha: 1 });
    expect(parseColour(colours.bgcolor).alpha).toBe(0.5);
    expect(parseColour(colours.border).alpha).toBe(1);
  });

  it("gives every name one of the 16 hues and 3 tones, the same on every call", () => {
    const tones = new Set<string>();
    const hues = new Set<number>();
    for (let i = 0; i < 400; i += 1) {
      const name = `Person ${i}`;
      const colours = avatarColorsOf(name);
      expect(avatarColorsOf(name)).toEqual(colours);
      const { hue, saturation, lightness } = parseColour(colours.color);
      hues.add(hue!);
      tones.add(`${saturation}/${lightness}`);
    }
    expect([...hues].sort((a, b) => a - b)).toEqual(Array.from({ length: 16 }, (_, i) => i * 22.5));
    expect([...tones].sort()).toEqual(["45/68", "70/78", "90/86"]);
  });
});
