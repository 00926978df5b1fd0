// What the chat tells the user about a message of theirs that did not go as sent: a queued prompt the agent took
// while it was being edited, or a message that came back when the user had moved on (another chat, a new
// draft). A notice keeps the user's text with it, so nothing typed is lost; it stays until the user closes it.

export interface ChatNotice {
  id: number;
  text: string;
  /** The user's text the notice keeps, shown with it; null when nothing of theirs was lost. */
  kept: string | null;
}

export const ALREADY_SENT_TEXT = "The queued message you were editing was already sent.";
export const CHANGES_NOT_SAVED_TEXT = "Your changes were not saved.";

/** Why a message that waited to be made ready (the skill command's prompt) could go nowhere once it was. */
export const HELD_BACK_TEXTS = {
  readOnly: "You can no longer write to this chat.",
  stopping: "The agent is being stopped.",
  queueBusy: "The prompt queue was busy with another change.",
  busy: "The agent was busy with another message.",
} as const;

/** Why a message that came back is kept in a notice instead of the composer. */
export interface NotSent {
  /** It saved a queued prompt being edited (else it was a new message). */
  edit: boolean;
  /** The user had switched to another chat by then. */
  leftChat: boolean;
  /** The service's or the page's reason, or null when there is none to give. */
  failure: string | null;
  /** Its own uploaded files were deleted with it. */
  filesRemoved: boolean;
}

export function notSentText({ edit, leftChat, failure, filesRemoved }: NotSent): string {
  const lead = edit
    ? leftChat
      ? "Your changes to a queued message in the chat you left were not saved."
      : "Your changes to the queued message were not saved."
    : leftChat
      ? "Your message to the chat you left was not sent."
      : "Your message was not sent.";
  const reason = failure ? ` ${/[.!?]$/.test(failure) ? failure : `${failure}.`}` : "";
  return `${lead}${reason}${filesRemoved ? " Its files were removed." : ""}`;
}
