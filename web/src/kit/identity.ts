const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;
const STARTS_UPPER_CASE = /^\p{Lu}/u;
// Where Intl.Segmenter is missing: a base character with the combining marks that follow it.
const BASE_AND_MARKS = /\P{M}\p{M}*|\p{M}+/gu;

// Avatars compute initials on every render; one segmenter serves them all.
let segmenter: Intl.Segmenter | null = null;

// Printable ASCII is one grapheme per character; a page of plain names then never loads the segmenter's data,
// which costs a long chat's first paint tens of milliseconds.
const PRINTABLE_ASCII = /^[\x20-\x7e]*$/;

function graphemesOf(word: string): string[] {
  if (PRINTABLE_ASCII.test(word)) return word.split("");
  if (typeof Intl.Segmenter === "function") {
    segmenter ??= new Intl.Segmenter(undefined, { granularity: "grapheme" });
    return Array.from(segmenter.segment(word), (s) => s.segment);
  }
  return word.match(BASE_AND_MARKS) ?? [];
}

/**
 * One or two characters that stand for a name in an avatar: the first letters of the first and last
 * words, the two capitals of a single camel-case word, or the first two letters of a single word.
 */
export function initialsOf(text: string, { fallback = "?" }: { fallback?: string } = {}): string {
  const words = text
    .trim()
    .split(/\s+/u)
    .map((word) => graphemesOf(word).filter((g) => LETTER_OR_DIGIT.test(g)))
    .filter((graphemes) => graphemes.length > 0);
  if (words.length === 0) return fallback;
  if (words.length > 1) return (words[0][0] + words[words.length - 1][0]).toUpperCase();

  const [word] = words;
  const capitals = word.filter((g) => STARTS_UPPER_CASE.test(g));
  if (capitals.length >= 2) return capitals[0] + capitals[1];
  const pair = word.length > 1 && [...(word[0] + word[1])].length <= 4 ? word[0] + word[1] : word[0];
  return pair.toUpperCase();
}

/** A well-mixed 32-bit hash of a text's UTF-16 units (FNV-1a with a final avalanche). */
export function textHash32(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  }
  h = (h ^ (h >>> 15)) >>> 0;
  h = Math.imul(h, 625341585) >>> 0;
  return (h ^ (h >>> 13)) >>> 0;
}

const TONES = [
  { saturation: 70, lightness: 78 },
  { saturation: 45, lightness: 68 },
  { saturation: 90, lightness: 86 },
] as const;

export interface AvatarColours {
  color: string;
  bgcolor: string;
  border: string;
}

/** Avatar colours derived from a name alone, so the same name looks the same in every window. */
export function avatarColorsOf(
  text: string,
  { bgAlpha = 0.18, borderAlpha = 0.28 }: { bgAlpha?: number; borderAlpha?: number } = {},
): AvatarColours {
  const h = textHash32(text);
  const hue = (h % 16) * 22.5;
  const { saturation: s, lightness: l } = TONES[Math.floor(h / 16) % 3];
  return {
    color: `hsl(${hue}, ${s}%, ${l}%)`,
    bgcolor: `hsla(${hue}, ${s - 5}%, 40%, ${bgAlpha})`,
    border: `1px solid hsla(${hue}, ${s - 10}%, 50%, ${borderAlpha})`,
  };
}
