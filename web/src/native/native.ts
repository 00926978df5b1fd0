import { nativeHost } from "./host";

export const NO_NATIVE_HOST_TEXT = "Open this desktop in the Mireva application. The native host is not available.";
export const NO_NATIVE_EVENTS_TEXT = "The native menu connection is not available. Reopen Mireva to retry.";

/**
 * Runs a core command. Resolves with its JSON answer; rejects with the core's error text exactly as the
 * core wrote it (a string, which `errorTextOf` passes through unchanged).
 */
export async function invokeNative<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const core = nativeHost()?.core;
  if (typeof core?.invoke !== "function") throw new Error(NO_NATIVE_HOST_TEXT);
  // Commands without arguments still send an object: the core decodes every command's arguments the same way.
  return (await core.invoke(command, args ?? {})) as T;
}

/**
 * Listens for a core event addressed to the window `label` and hands the handler the payload alone.
 * Resolves with the function that stops listening.
 */
export async function listenNative<T = unknown>(
  event: string,
  handler: (payload: T) => void,
  label = "main",
): Promise<() => void> {
  const events = nativeHost()?.event;
  if (typeof events?.listen !== "function") throw new Error(NO_NATIVE_EVENTS_TEXT);
  return events.listen(event, (message) => handler(message.payload as T), { target: label });
}

/** The text a page shows for a failure: an error's message, anything else (a core rejection) as text. */
export function errorTextOf(value: unknown): string {
  return value instanceof Error ? value.message : String(value);
}

/** The same helper under the name the hosted-window pages use. */
export const errorText = errorTextOf;
