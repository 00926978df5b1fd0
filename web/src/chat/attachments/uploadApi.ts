import { DesktopApiError } from "../../bridge/fetchJson";
import { failureOf, jsonOf } from "../chatApi";
import { isJsonObject } from "../../kit/json";

export interface UploadInitBody {
  chatId?: string;
  filename: string;
  mimeType: string;
  sizeBytes: number;
  subagentId?: string;
  context?: { resource: "fennelwick"; resourceId: string };
}

/** The service's side of attachments: the file is announced, sent straight to storage, then confirmed. */
export interface UploadApi {
  init(body: UploadInitBody): Promise<{ chatId: string; fileAssetId: string; uploadUrl: string }>;
  put(uploadUrl: string, file: Blob, type: string): Promise<void>;
  complete(fileAssetId: string, chatId: string, sizeBytes: number): Promise<void>;
  remove(fileAssetId: string): Promise<void>;
}

const JSON_HEADERS = { "Content-Type": "application/json" };

function uploadPath(fileAssetId: string): string {
  return `/api/llm/v2/chat/uploads/${encodeURIComponent(fileAssetId)}`;
}

export const fetchUploadApi: UploadApi = {
  async init(body) {
    const response = await fetch("/api/llm/v2/chat/uploads/init", {
      method: "POST",
      headers: JSON_HEADERS,
      body: JSON.stringify(body),
    });
    if (!response.ok) throw await failureOf(response, `Failed to initialize upload: ${response.status}`);
    const answer = await jsonOf(response);
    if (
      !isJsonObject(answer) ||
      typeof answer.chatId !== "string" ||
      typeof answer.fileAssetId !== "string" ||
      typeof answer.uploadUrl !== "string"
    ) {
      throw new DesktopApiError(`Failed to initialize upload: ${response.status}`, response.status);
    }
    return { chatId: answer.chatId, fileAssetId: answer.fileAssetId, uploadUrl: answer.uploadUrl };
  },
  async put(uploadUrl, file, type) {
    // The desktop bridge lets this one request leave the application, as its URL came from the init answer.
    const response = await fetch(uploadUrl, { method: "PUT", headers: { "Content-Type": type }, body: file });
    if (!response.ok) {
      throw new DesktopApiError(`Upload failed: ${response.statusText || response.status}`, response.status);
    }
  },
  async complete(fileAssetId, chatId, sizeBytes) {
    const response = await fetch(uploadPath(fileAssetId), {
      method: "POST",
      headers: JSON_HEADERS,
      body: JSON.stringify({ chatId, sizeBytes }),
    });
    if (!response.ok) throw await failureOf(response, `Failed to complete upload: ${response.status}`);
  },
  async remove(fileAssetId) {
    const response = await fetch(uploadPath(fileAssetId), { method: "DELETE" });
    if (!response.ok) throw await failureOf(response, `Failed to delete upload: ${response.status}`);
  },
};
