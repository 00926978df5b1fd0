/**
 * Whether a parsed JSON value is an object with named fields. Arrays are not: a reader that asks for
 * fields must never mistake a list for a record.
 */
export function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
