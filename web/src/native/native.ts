import type { CommandAnswer, CommandCall, CommandName, EventName, EventPayload } from "./commands";
import { nativeHost } from "./host";

export const NO_NATIVE_HOST_TEXT = "Open this desktop in the Mireva application. The native host is not available.";
export const NO_NATIVE_EVENTS_TEXT = "The native menu connection is not available. Reopen Mireva to retry.";

/**
 * Runs a core command. Resolves with its JSON answer; rejects with the core's error text exactly as the
 * core wrote it (a string, which `errorTextOf` passes through unchanged).
 */
export async function invokeNative<K extends CommandName>(...[command, args]: CommandCall<K>): Promise<CommandAnswer<K>> {
  const core = nativeHost()?.core;
  if (typeof core?.invoke !== "function") throw new Error(NO_NATIVE_HOST_TEXT);
  // Commands without arguments still send an object: the core decodes every command's arguments the same way.
  // The one place the core's JSON meets the contract's types (./commands.ts, held against the core's tables).
  return (await core.invoke(command, args ?? {})) as CommandAnswer<K>;
}

/**
 * Listens for a core event addressed to the window `label` and hands the handler the payload alone.
 * Resolves with the function that stops listening.
 */
export async function listenNative<E extends EventName>(
  event: E,
  handler: (payload: EventPayload<E>) => void,
  label = "main",
): Promise<() => void> {
  const events = nativeHost()?.event;
  if (typeof events?.listen !== "function") throw new Error(NO_NATIVE_EVENTS_TEXT);
  return events.listen(event, (message) => handler(message.payload as EventPayload<E>), { target: label });
}

/** The text a page shows for a failure: an error's message, anything else (a core rejection) as text. */
export function errorTextOf(value: unknown): string {
  return value instanceof Error ? value.message : String(value);
}

/** The same helper under the name the hosted-window pages use. */
export const errorText = errorTextOf;
