// A stand-in for the desktop host's command side, installed as window.__MIREVA__ so that code under test
// goes through the real invokeNative. Each command answers from its handler: a value, a promise, or a
// thrown text (the core's rejection). Commands are the contract's names, so a test cannot answer a command
// the core does not have; answers stay free, as tests also hand the page answers the core would not give.
import { vi } from "vitest";
import type { CommandName, EventName, NativeInvoke } from "../native/commands";

export type CoreHandler = (args: Record<string, unknown>) => unknown;
export type CoreHandlers = Partial<Record<CommandName, CoreHandler>>;

export interface CoreCall {
  command: string;
  args: Record<string, unknown>;
}

export function installFakeCore(handlers: CoreHandlers = {}) {
  const calls: CoreCall[] = [];
  window.__MIREVA__ = {
    core: {
      invoke: async (command, args) => {
        calls.push({ command, args: args ?? {} });
        const handler = handlers[command as CommandName];
        if (!handler) throw `The fake core has no answer for ${command}.`;
        return handler(args ?? {});
      },
    },
  };
  return {
    calls,
    handlers,
    commands: () => calls.map((call) => call.command),
  };
}

/**
 * A stand-in for `invokeNative` handed to a module in place of the core (a spy): it answers what `answer`
 * gives for the command and its arguments.
 */
export function fakeInvoke(answer: (command: CommandName, args?: Record<string, unknown>) => unknown) {
  const spy = vi.fn(async (command: CommandName, args?: Record<string, unknown>) => answer(command, args));
  return spy as typeof spy & NativeInvoke;
}

/** A promise settled by the test, for answers that arrive while something else happens. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** An ApiResponse as cloud_request answers it. */
export function apiAnswer(status: number, body: unknown, contentType = "application/json") {
  return { status, body: typeof body === "string" ? body : JSON.stringify(body), content_type: contentType };
}

/**
 * A stand-in for the desktop host's event side, added to window.__MIREVA__ next to the fake core. `emit`
 * delivers a payload to every page listener of that event, as the host does for its window.
 */
export function installFakeEvents({ refuse }: { refuse?: string } = {}) {
  const listeners = new Map<string, Set<(message: { event: string; payload: unknown }) => void>>();
  const host = (window.__MIREVA__ ??= {});
  host.event = {
    listen: async (event, handler) => {
      if (refuse !== undefined) throw refuse;
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
  };
  return {
    emit(event: EventName, payload: unknown = null) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
    },
    listeners: (event: EventName) => listeners.get(event)?.size ?? 0,
  };
}
