import { desktopApiBridge } from "./DesktopApiBridge";

/**
 * Hands the page's global `fetch` to the desktop API bridge, on every page and before anything renders, so
 * that page requests reach the service only through the core's proxy. Until a page enables the bridge for
 * a session, every request fails with the bridge's account-changed text.
 */
export function installDesktopFetch(): void {
  window.fetch = desktopApiBridge.fetch;
}
