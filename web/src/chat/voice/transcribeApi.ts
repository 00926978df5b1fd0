import { failureOf, jsonOf } from "../chatApi";
import { isJsonObject } from "../../kit/json";

export const TRANSCRIBE_FAILED_TEXT = "Unable to transcribe this recording.";

export interface TranscribeBody {
  /** The whole recording as a data URL (base64, type included). */
  base64: string;
  mimeType: string;
  filename: string;
}

export type TranscribeAnswer = { text: string } | { error: string };

export type Transcribe = (body: TranscribeBody) => Promise<TranscribeAnswer>;

export const fetchTranscribe: Transcribe = async (body) => {
  const response = await fetch("/api/stt/transcribe", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw await failureOf(response, TRANSCRIBE_FAILED_TEXT);
  const answer = await jsonOf(response);
  if (isJsonObject(answer) && typeof answer.error === "string" && answer.error) return { error: answer.error };
  return { text: isJsonObject(answer) && typeof answer.text === "string" ? answer.text : "" };
};
