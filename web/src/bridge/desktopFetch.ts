/**
 * Where the desktop API bridge takes over the page's global `fetch`, on every page and before anything
 * renders, so that page requests reach the service through the core's proxy. The bridge is not part of
 * the app yet: until it is, pages keep the browser's own `fetch` and this does nothing.
 */
export function installDesktopFetch(): void {}
