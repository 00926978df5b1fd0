import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, expectTypeOf, it, vi } from "vitest";
import type { DesktopProfile } from "../kit/profile";
import { COMMAND_NAMES, EVENT_NAMES, type NativeInvoke } from "./commands";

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

// The type checker holds these (`npm run typecheck`, and every build): a call marked @ts-expect-error must be
// refused, so the check fails as soon as the contract accepts it.
describe("a call takes the arguments of the command it names", () => {
  it("ties the arguments to the name when the name may be one of several commands", async () => {
    const invoke = vi.fn(async () => null) as unknown as NativeInvoke;
    const either = (pick: boolean) => (pick ? "select_deployment" : "switch_workspace");
    // @ts-expect-error select_deployment reads a key, not a workspace id
    await invoke(either(true), { workspaceId: "w-1" });
    // @ts-expect-error and switch_workspace reads no key
    await invoke(either(false), { key: "d-1" });
    const bareOrNot = (pick: boolean) => (pick ? "auth_login" : "remove_deployment");
    // @ts-expect-error auth_login reads nothing, remove_deployment needs its key
    await invoke(bareOrNot(true));
    // @ts-expect-error
    await invoke(bareOrNot(false), { key: "d-1" });

    // Sound calls stay open: commands that read the same arguments, commands that read none, and a name
    // carried with its own arguments.
    const keyed = (pick: boolean) => (pick ? "select_deployment" : "remove_deployment");
    await invoke(keyed(true), { key: "d-1" });
    const bare = (pick: boolean) => (pick ? "auth_login" : "auth_logout");
    await invoke(bare(false));
    const call = (pick: boolean): ["select_deployment", { key: string }] | ["switch_workspace", { workspaceId: string }] =>
      pick ? ["select_deployment", { key: "d-1" }] : ["switch_workspace", { workspaceId: "w-1" }];
    await invoke(...call(false));
    expect(invoke).toHaveBeenCalledTimes(7);
  });

  it("answers each command with its own answer", () => {
    const invoke = vi.fn() as unknown as NativeInvoke;
    expectTypeOf(invoke("switch_workspace", { workspaceId: "w-1" })).resolves.toEqualTypeOf<DesktopProfile>();
    expectTypeOf(invoke("auth_login")).resolves.toEqualTypeOf<null>();
    // @ts-expect-error a command that reads arguments is not called without them
    void invoke("switch_workspace");
    // @ts-expect-error nor is one that reads none called with some
    void invoke("auth_login", { workspaceId: "w-1" });
  });
});
