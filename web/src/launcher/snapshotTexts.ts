// The launcher snapshot carries text the page does not write itself (the workspace's name, a server's error
// text, the core's reasons). The core refuses a whole snapshot over one text beyond its limits, which would
// leave the panel unusable for the session; so each text is cut to its limit before it is sent.

/** The core's limits on the snapshot's texts, in UTF-8 bytes. */
export const SNAPSHOT_TEXT_LIMITS = {
  workspaceName: 2048,
  query: 800,
  message: 8192,
  unavailableReason: 512,
} as const;

const ELLIPSIS = "\u2026";
const ELLIPSIS_BYTES = 3;

function utf8Bytes(codePoint: number): number {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

/**
 * The text without NUL characters (which the core refuses anywhere) and, when still longer than `maxBytes`
 * in UTF-8, cut at a character boundary and ended with an ellipsis, all within `maxBytes`.
 */
export function fitText(text: string, maxBytes: number): string {
  const clean = text.includes("\0") ? text.replaceAll("\0", "") : text;
  let total = 0;
  let fitsUpTo = -1; // the index where the text stops fitting with an ellipsis after it
  for (let index = 0; index < clean.length; ) {
    const codePoint = clean.codePointAt(index)!;
    const bytes = utf8Bytes(codePoint);
    if (fitsUpTo < 0 && total + bytes > maxBytes - ELLIPSIS_BYTES) fitsUpTo = index;
    total += bytes;
    if (total > maxBytes) return clean.slice(0, fitsUpTo) + ELLIPSIS;
    index += codePoint > 0xffff ? 2 : 1;
  }
  return clean;
}

export function fitOptionalText(text: string | null, maxBytes: number): string | null {
  return text === null ? null : fitText(text, maxBytes);
}
