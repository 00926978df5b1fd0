// The share dialog's link and its records.
import { isJsonObject } from "../../kit/json";

/** The link to a chat: the share origin without a trailing "/", then "/ai/" and the encoded chat id. */
export function shareLinkOf(origin: string, chatId: string): string {
  const base = origin.endsWith("/") ? origin.slice(0, -1) : origin;
  return `${base}/ai/${encodeURIComponent(chatId)}`;
}

export interface SharePermission {
  id: string;
  subjectType: string;
  subjectId: string;
  subjectName: string;
  subjectEmail?: string;
}

export interface ShareSubject {
  type: "user" | "group";
  id: string;
  name: string;
  email?: string;
}

export interface ShareSettings {
  permissions: SharePermission[];
  subjects: ShareSubject[];
  shareUrl?: string;
}

const str = (value: unknown) => (typeof value === "string" ? value : "");

/** The `data` of a share answer; null when the answer is not one. */
export function readShareSettings(raw: unknown): ShareSettings | null {
  if (!isJsonObject(raw) || raw.success !== true || !isJsonObject(raw.data)) return null;
  const data = raw.data;
  const permissions = (Array.isArray(data.permissions) ? data.permissions : []).flatMap((p) =>
    isJsonObject(p) && typeof p.id === "string"
      ? [{ id: p.id, subjectType: str(p.subjectType), subjectId: str(p.subjectId), subjectName: str(p.subjectName), subjectEmail: str(p.subjectEmail) || undefined }]
      : [],
  );
  const subjects = (Array.isArray(data.subjects) ? data.subjects : []).flatMap((s) =>
    isJsonObject(s) && (s.type === "user" || s.type === "group") && typeof s.id === "string"
      ? [{ type: s.type, id: s.id, name: str(s.name), email: str(s.email) || undefined } as ShareSubject]
      : [],
  );
  return { permissions, subjects, shareUrl: str(data.shareUrl) || undefined };
}

/** The subjects that have no permission yet (matched by type and id). */
export function addableSubjects(settings: ShareSettings): ShareSubject[] {
  return settings.subjects.filter(
    (subject) => !settings.permissions.some((p) => p.subjectType === subject.type && p.subjectId === subject.id),
  );
}

export interface ShareButtonState {
  loading: boolean;
  busy: boolean;
  canAdmin: boolean;
  chatId: string | null;
}

/** The share button's tooltip, and whether it is enabled. */
export function shareButtonOf(state: ShareButtonState): { tooltip: string; enabled: boolean } {
  if (state.loading) return { tooltip: "Loading chat", enabled: false };
  if (state.busy) return { tooltip: "Wait for the current response to finish", enabled: false };
  if (!state.chatId) return { tooltip: "Start a chat to enable sharing", enabled: false };
  if (!state.canAdmin) return { tooltip: "You do not have permission to share this chat", enabled: false };
  return { tooltip: "Share chat", enabled: true };
}
