let lastRevision = 0;

/**
 * The launcher's revision counter: strictly increasing within the page, and close to the clock in
 * microseconds so that a reloaded page never reuses a revision the core has already seen.
 */
export function nextRevision(): number {
  lastRevision = Math.max(lastRevision + 1, Math.floor(Date.now() * 1000));
  return lastRevision;
}
