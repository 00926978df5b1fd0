let lastRevision = Math.floor(Date.now()) * 1000;

/**
 * The launcher's revision clock: strictly increasing within the page, and close to the clock in
 * microseconds so that a reloaded page never reuses a revision the core has already seen. Every layout
 * change and every native launcher snapshot of the page draws from it.
 */
export function nextRevision(): number {
  lastRevision = Math.max(lastRevision + 1, Math.floor(Date.now()) * 1000);
  return lastRevision;
}
