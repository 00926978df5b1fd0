import { errorTextOf, invokeNative } from "../native/native";
import { fetchJson, UNEXPECTED_RESPONSE_TEXT } from "./fetchJson";
import { isSameOrigin, pageUrl, pathAndQuery } from "./urls";

const CHAT_FILE_LINK = /^\/api\/llm\/v2\/chat\/files\/([^/]+)\/(?:preview|download)$/;
const MAIN_BUTTON = 0;
const MIDDLE_BUTTON = 1;

/** Where a clicked link really goes: chat files through a signed download URL, the rest in the browser. */
async function externalUrlOf(href: string, apiBaseUrl: string): Promise<string> {
  const page = pageUrl();
  const link = new URL(href, page);
  if (!isSameOrigin(link, page)) return link.href;

  const chatFile = CHAT_FILE_LINK.exec(link.pathname);
  if (chatFile) {
    const answer = await fetchJson<{ url?: unknown }>(`/api/llm/v2/chat/files/${chatFile[1]}/download`);
    if (typeof answer?.url !== "string") throw new Error(UNEXPECTED_RESPONSE_TEXT);
    return answer.url;
  }
  // The page's own relative links name pages of the deployment's web site.
  return new URL(pathAndQuery(link), apiBaseUrl).href;
}

/**
 * Sends links clicked anywhere on the page to the system browser through `open_external`, so the window
 * never navigates away from the application's page. Main and middle clicks only; links the page handled
 * itself, in-page anchors and chat citations are left alone. Answers the function that removes it.
 */
export function installLinkInterceptor(apiBaseUrl: string, onFailure: (text: string) => void): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented) return;
    if (event.button !== MAIN_BUTTON && event.button !== MIDDLE_BUTTON) return;
    const target = event.target instanceof Element ? event.target : null;
    const link = target?.closest("a[href], area[href]");
    const href = link?.getAttribute("href");
    if (href === null || href === undefined || href.startsWith("#") || href.startsWith("citation://")) return;

    event.preventDefault();
    externalUrlOf(href, apiBaseUrl)
      .then((url) => invokeNative("open_external", { url }))
      .catch((error: unknown) => onFailure(errorTextOf(error)));
  };
  document.addEventListener("click", onClick);
  document.addEventListener("auxclick", onClick);
  return () => {
    document.removeEventListener("click", onClick);
    document.removeEventListener("auxclick", onClick);
  };
}
