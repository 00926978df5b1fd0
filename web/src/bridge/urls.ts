/**
 * "Same origin" compares scheme and host rather than `URL.origin`: the application's pages live on a
 * non-special scheme (mireva-app://localhost/), whose `origin` the URL parser reports as "null" — and
 * "null" would then equal the origin of every other custom-scheme URL.
 */
export function isSameOrigin(a: URL, b: URL): boolean {
  return a.protocol === b.protocol && a.host === b.host;
}

/**
 * The path and query of a URL as the parser serialises them. `URL.search` is "" both for no query and for
 * an empty one ("/api/x?"); the serialised URL keeps that "?", so it is read back from `href`.
 */
export function pathAndQuery(url: URL): string {
  const withoutFragment = url.hash ? url.href.slice(0, url.href.length - url.hash.length) : url.href.replace(/#$/, "");
  return url.pathname + (url.search || (withoutFragment.endsWith("?") ? "?" : ""));
}

/** True when the serialised URL carries a fragment, even an empty one ("/api/x#"). */
export function hasFragment(url: URL): boolean {
  // Outside the fragment the parser percent-encodes "#", so the first one starts the fragment.
  return url.href.includes("#");
}

/** The page's own address, against which page-relative URLs resolve. */
export function pageUrl(): URL {
  return new URL(window.location.href);
}
