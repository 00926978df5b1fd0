import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { COMMAND_NAMES, EVENT_NAMES } from "./commands";

const repositoryRoot = resolve(import.meta.dirname, "../../..");
const sorted = (names: Iterable<string>) => [...names].sort();

/** The core's sources, each as its path below src/ and its text. */
function coreSources(): Array<[path: string, text: string]> {
  const root = join(repositoryRoot, "src");
  return readdirSync(root, { recursive: true, encoding: "utf8" })
    .filter((path) => /\.(cpp|hpp)$/.test(path))
    .map((path) => [path, readFileSync(join(root, path), "utf8")]);
}

// `host.emit(label, event, payload)`, the event written as a text, a named constant, or either in std::string(…).
const EMIT_CALL = /\bemit\(\s*(?:std::string\([^()]*\)|"[^"]*"|[\w:]+)\s*,\s*(?:std::string\(\s*)?("[^"]*"|[\w:]+)/g;
const TEXT_CONSTANT = /\bconstexpr\s+[\w:<>\s*]+?\b(\w+)\s*=\s*"([^"]*)"/g;

/**
 * The names of the events the core sends its pages, read from its `emit` calls. A call whose event is neither
 * a text nor a text constant of the core is reported as unread rather than skipped.
 */
function eventsTheCoreEmits(): { names: Set<string>; unread: string[] } {
  const sources = coreSources();
  const constants = new Map<string, string>();
  for (const [, text] of sources) for (const [, name, value] of text.matchAll(TEXT_CONSTANT)) constants.set(name!, value!);
  const names = new Set<string>();
  const unread: string[] = [];
  for (const [path, text] of sources) {
    for (const [call, event] of text.matchAll(EMIT_CALL)) {
      const name = event!.startsWith('"') ? event!.slice(1, -1) : constants.get(event!.replace(/^.*::/, ""));
      if (name === undefined) unread.push(`${path}: ${call}`);
      else names.add(name);
    }
  }
  return { names, unread };
}

describe("the command contract", () => {
  it("names exactly the commands of config/commands.json", () => {
    const config = JSON.parse(readFileSync(join(repositoryRoot, "config/commands.json"), "utf8")) as { commands: string[] };
    expect(sorted(COMMAND_NAMES)).toEqual(sorted(config.commands));
  });

  it("names exactly the events the core emits", () => {
    const { names, unread } = eventsTheCoreEmits();
    expect(unread).toEqual([]);
    expect(sorted(EVENT_NAMES)).toEqual(sorted(names));
  });
});
