import { invokeNative } from "./native";

// The host holds the keys typed into a new agent window until its page first says it can take them; saying it
// again changes nothing, so the page says it once, whichever part of it gets there first.
let told = false;

/**
 * Tells the core the agent page can take what the person types: the chat's message field has the caret, or the page
 * shows why it cannot take a message (its session failed, or its view could not be loaded).
 */
export function reportAgentWindowReady(): void {
  if (told) return;
  told = true;
  invokeNative("agent_window_ready").catch((failure: unknown) => console.warn("The keys held for the agent window could not be let through", failure));
}
