// Editing a queued prompt beside what the user was writing: the prompt's text follows the draft in the
// composer, and an edit that ends unsaved (the prompt deleted or started) gives the draft back as it was.
import type { QueuedPrompt } from "./promptQueue";

export interface QueuedEdit {
  item: QueuedPrompt;
  /** What the composer held when the edit began. */
  draft: string;
}

/** The composer's text while the prompt is edited: the draft, a blank line, then the prompt's text. */
export function editText({ item, draft }: QueuedEdit): string {
  if (draft.trim() === "") return item.content;
  if (item.content === "") return draft;
  return `${draft}\n\n${item.content}`;
}

/** The composer's text once the edit ends unsaved: the draft again, or the text as the user changed it. */
export function textAfterEdit(edit: QueuedEdit, composer: string): string {
  return composer === editText(edit) ? edit.draft : composer;
}
