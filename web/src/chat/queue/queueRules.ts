// When a message written in the composer goes to the prompt queue instead of the chat.

export interface QueueingFacts {
  /** The agent works on the chat, or its message is still being sent. */
  working: boolean;
  chatId: string | null;
  submitting: boolean;
  canEdit: boolean;
  legacyReadOnly: boolean;
  cancelRequested: boolean;
  status: string | null;
}

/**
 * Whether a message would be queued now: the agent works on a chat that is not being stopped, no message of
 * the user's is still on its way, and the user may write to the chat.
 */
export function queueingAllowed(facts: QueueingFacts): boolean {
  return (
    facts.working &&
    facts.chatId !== null &&
    !facts.submitting &&
    facts.canEdit &&
    !facts.legacyReadOnly &&
    !facts.cancelRequested &&
    facts.status !== "cancelling"
  );
}
