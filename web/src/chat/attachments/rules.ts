// Which files a chat message may carry: a file's type, its kind, and whether the chosen model can read it.

export const MAX_ATTACHMENTS = 5;
export const MAX_ATTACHMENT_BYTES = 26_214_400;
export const MAX_ATTACHMENT_LABEL = "25MB";

export const LOADING_SUPPORT_TEXT = "File support is still loading. Try again in a moment.";
export const UPLOAD_FAILED_TEXT = "Failed to upload file.";

export const OFFICE_OPEN_XML_TYPES = [
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
] as const;

const TYPE_OF_EXTENSION: Record<string, string> = {
  txt: "text/plain",
  md: "text/markdown",
  markdown: "text/markdown",
  csv: "text/csv",
  html: "text/html",
  htm: "text/html",
  json: "application/json",
  xml: "application/xml",
  pdf: "application/pdf",
  docx: OFFICE_OPEN_XML_TYPES[0],
  pptx: OFFICE_OPEN_XML_TYPES[1],
  xlsx: OFFICE_OPEN_XML_TYPES[2],
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
};

export type AttachmentKind = "image" | "pdf" | "text" | "audio" | "office" | "binary";

const OFFICE_TYPES = new Set<string>([
  "application/msword",
  "application/vnd.ms-excel",
  "application/vnd.ms-powerpoint",
  "application/rtf",
  ...OFFICE_OPEN_XML_TYPES,
]);

/** The file's type: the browser's, else the one its extension names, else application/octet-stream. */
export function typeOfFile(file: { name: string; type: string }): string {
  if (file.type) return file.type;
  const dot = file.name.lastIndexOf(".");
  const extension = dot >= 0 ? file.name.slice(dot + 1).toLowerCase() : "";
  return Object.hasOwn(TYPE_OF_EXTENSION, extension) ? TYPE_OF_EXTENSION[extension] : "application/octet-stream";
}

export function kindOfType(type: string | null | undefined): AttachmentKind {
  const lower = (type || "application/octet-stream").toLowerCase();
  if (lower.startsWith("image/")) return "image";
  if (lower === "application/pdf") return "pdf";
  if (lower.startsWith("text/") || lower === "application/json" || lower === "application/xml") return "text";
  if (lower.startsWith("audio/")) return "audio";
  if (OFFICE_TYPES.has(lower)) return "office";
  return "binary";
}

export function kindName(kind: AttachmentKind): string {
  if (kind === "pdf") return "PDF";
  if (kind === "office") return "Office document";
  return kind;
}

export interface AttachmentSupport {
  modes?: string[];
  mimeTypes?: string[];
}

/** A model's `capabilities`: what it reads, by kind. */
export interface ModelCapabilities {
  attachments?: Record<string, AttachmentSupport | undefined>;
}

const NATIVE_MODES = ["native_url", "native_bytes"];
const TEXT_MODES = ["extract_text", ...NATIVE_MODES];

export function isKindReadable(capabilities: ModelCapabilities, kind: AttachmentKind): boolean {
  const entry = capabilities.attachments?.[kind];
  if (!entry) return false;
  const modes = Array.isArray(entry.modes) ? entry.modes : [];
  if (modes.includes("unsupported")) return false;
  if (kind === "text") return modes.some((mode) => TEXT_MODES.includes(mode));
  if (kind === "image" || kind === "pdf" || kind === "office") return modes.some((mode) => NATIVE_MODES.includes(mode));
  return false;
}

const KINDS: AttachmentKind[] = ["image", "pdf", "text", "audio", "office", "binary"];

/** Why the model cannot read a file of this type, or null when it can. */
export function refusalReason(capabilities: ModelCapabilities, type: string): string | null {
  const lower = type.toLowerCase();
  if ((OFFICE_OPEN_XML_TYPES as readonly string[]).includes(lower)) return null;
  const kind = kindOfType(lower);
  if (!isKindReadable(capabilities, kind)) return `The selected model does not support ${kindName(kind)} attachments.`;
  const listed = capabilities.attachments?.[kind]?.mimeTypes ?? [];
  if (listed.length === 0 || listed.some((entry) => entry.toLowerCase() === lower)) return null;
  return `The selected model does not support ${type} attachments.`;
}

export function unreadableText(modelLabel: string, filename: string, reason: string): string {
  return `${modelLabel} cannot read ${filename}. ${reason}`;
}

/** What the file chooser offers: the listed types of every readable kind, and the Office Open XML types. */
export function chooserAccept(capabilities: ModelCapabilities): string {
  const types = new Set<string>();
  for (const kind of KINDS) {
    if (!isKindReadable(capabilities, kind)) continue;
    for (const type of capabilities.attachments?.[kind]?.mimeTypes ?? []) types.add(type);
  }
  for (const type of OFFICE_OPEN_XML_TYPES) types.add(type);
  return [...types].join(",");
}

export function readsAnyKind(capabilities: ModelCapabilities): boolean {
  return KINDS.some((kind) => isKindReadable(capabilities, kind));
}

export function tooManyText(): string {
  return `You can attach up to ${MAX_ATTACHMENTS} files per message.`;
}

export function tooLargeText(filename: string): string {
  return `${filename} exceeds the ${MAX_ATTACHMENT_LABEL} attachment limit.`;
}

export function failedToUploadText(filename: string): string {
  return `${filename} failed to upload. Remove it before sending.`;
}

export interface AttachControl {
  enabled: boolean;
  tooltip: string;
  /** Shown when the control is activated while not allowed. */
  refusal: string | null;
}

/** The attach button: enabled when the user may edit, the model reads something, and a message may go out now. */
export function attachControl(options: {
  capabilities: ModelCapabilities | null;
  modelLabel: string;
  canEdit: boolean;
  idleOrQueueing: boolean;
}): AttachControl {
  const { capabilities, modelLabel } = options;
  if (!capabilities) return { enabled: false, tooltip: "Loading file support", refusal: LOADING_SUPPORT_TEXT };
  if (!readsAnyKind(capabilities)) {
    return {
      enabled: false,
      tooltip: `${modelLabel} does not support file attachments`,
      refusal: `${modelLabel} does not support file attachments.`,
    };
  }
  return { enabled: options.canEdit && options.idleOrQueueing, tooltip: "Attach file", refusal: null };
}

/** A placeholder id for a file the service has not yet numbered. */
export function localAttachmentId(now: number, random: () => number = Math.random): string {
  const hex = Math.floor(random() * 0x100000000)
    .toString(16)
    .padStart(8, "0");
  return `local-${now}-${hex}`;
}

export function isLocalId(id: string): boolean {
  return id.startsWith("local-");
}
