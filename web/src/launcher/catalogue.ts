import { fetchJson } from "../bridge/fetchJson";
import type { FennelwickAvailability, NativeInvoke } from "../native/commands";
import { invokeNative } from "../native/native";
import { isJsonObject } from "../kit/json";

export const INVALID_CATALOGUE_TEXT = "Mireva returned an invalid Fennelwick catalog. Please retry.";
export const SEARCH_NEEDS_UPDATE_TEXT =
  "Search across all Fennelwicks needs the Mireva server update. Clear the search to browse favorites.";
export const CHECK_FAILED_REASON = "Could not check preview";

/** How many of the workspace's other Fennelwicks the launcher shows after the starred ones. */
export const MAX_OTHER_ITEMS = 20;

export interface CatalogueItem {
  id: string;
  name: string;
  description?: string | null;
  launchable?: boolean;
  unavailableReason?: string | null;
}

export interface Catalogue {
  starred: CatalogueItem[];
  fennelwicks: CatalogueItem[];
  starredOnly: boolean;
}

/** One item of the launcher snapshot the core hands to the native panel. */
export interface LauncherApp {
  id: string;
  name: string;
  description: string | null;
  starred: boolean;
  launchable: boolean;
  unavailableReason: string | null;
}

export interface CatalogueDeps {
  fetchJson: (path: string) => Promise<unknown>;
  invoke: NativeInvoke<"check_fennelwick_availability">;
  warn: (message: string) => void;
}

const defaultDeps: CatalogueDeps = {
  fetchJson: (path) => fetchJson(path),
  invoke: invokeNative,
  warn: (message) => console.warn(message),
};

/** The catalogue's address for a search text (the fetch cache key as well). */
export function catalogueKey(search: string): string {
  return `/api/fennelwicks?limit=20&q=${encodeURIComponent(search)}`;
}

function isItem(value: unknown): value is CatalogueItem {
  if (!isJsonObject(value)) return false;
  const item = value;
  return (
    typeof item.id === "string" &&
    item.id.length > 0 &&
    typeof item.name === "string" &&
    (item.description === undefined || item.description === null || typeof item.description === "string")
  );
}

function items(value: unknown): CatalogueItem[] | null {
  return Array.isArray(value) && value.every(isItem) ? value : null;
}

/** The ids the core's availability check takes; it refuses a list with any other id whole. */
const CHECKABLE_ID = /^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$/;

const utf8 = new TextEncoder();
const byteLength = (text: string) => utf8.encode(text).length;
const ID_PATTERN = /^[A-Za-z0-9_-]{1,128}$/;

/** Why the core would refuse an item in a launcher snapshot, or null when it would take it. */
function coreRefusal(item: CatalogueItem): string | null {
  if (!ID_PATTERN.test(item.id)) return "its id is not 1 to 128 letters, digits, '_' or '-'";
  if (item.name.includes("\0") || byteLength(item.name) > 2048) return "its name is longer than 2048 bytes";
  if (item.description && (item.description.includes("\0") || byteLength(item.description) > 8192)) {
    return "its description is longer than 8192 bytes";
  }
  return null;
}

/** Leaves out what the core would refuse, so one bad item never blanks the whole launcher. */
function keepAcceptable(list: CatalogueItem[], warn: (message: string) => void): CatalogueItem[] {
  return list.filter((item) => {
    const refusal = coreRefusal(item);
    if (refusal) warn(`Left Fennelwick ${JSON.stringify(item.id.slice(0, 140))} out of the launcher: ${refusal}.`);
    return refusal === null;
  });
}

function queryOf(url: string): string {
  const query = url.indexOf("?");
  return query < 0 ? "" : (new URLSearchParams(url.slice(query + 1)).get("q") ?? "");
}

async function fetchCatalogue(url: string, deps: CatalogueDeps): Promise<Catalogue> {
  let answer: unknown;
  try {
    answer = await deps.fetchJson(url);
  } catch (failure) {
    const status = (failure as { status?: unknown } | null)?.status;
    if (status !== 404 && status !== 405) throw failure;
    // A server without the catalogue route knows only the starred list.
    if (queryOf(url).trim() !== "") throw new Error(SEARCH_NEEDS_UPDATE_TEXT);
    const starred = items(await deps.fetchJson("/api/fennelwicks/starred"));
    if (!starred) throw new Error(INVALID_CATALOGUE_TEXT);
    const sorted = [...starred].sort((a, b) => a.name.localeCompare(b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    return { starred: sorted, fennelwicks: [], starredOnly: true };
  }
  const record = isJsonObject(answer) ? answer : {};
  const starred = items(record.starred);
  const fennelwicks = items(record.fennelwicks);
  if (!starred || !fennelwicks) throw new Error(INVALID_CATALOGUE_TEXT);
  return { starred, fennelwicks, starredOnly: false };
}

/**
 * Loads the catalogue at `url` and asks the core which items can be opened. Items the core would refuse in a
 * launcher snapshot are left out (and logged).
 */
export async function loadCatalogue(url: string, sessionEpoch: number, deps: CatalogueDeps = defaultDeps): Promise<Catalogue> {
  const fetched = await fetchCatalogue(url, deps);
  const catalogue: Catalogue = {
    starred: keepAcceptable(fetched.starred, deps.warn),
    fennelwicks: keepAcceptable(fetched.fennelwicks, deps.warn),
    starredOnly: fetched.starredOnly,
  };
  // Only ids the check can take are sent, so one odd id never fails the whole check; its item stays in the
  // launcher, not launchable, with the could-not-check reason.
  const ids = [...new Set([...catalogue.starred, ...catalogue.fennelwicks].map((item) => item.id))].filter((id) =>
    CHECKABLE_ID.test(id),
  );
  const answer = ids.length === 0 ? [] : await deps.invoke("check_fennelwick_availability", { fennelwickIds: ids, sessionEpoch });
  const byId = new Map<string, FennelwickAvailability>();
  if (Array.isArray(answer)) {
    for (const entry of answer) {
      if (entry && typeof entry.id === "string") byId.set(entry.id, entry);
    }
  }
  const withAvailability = (item: CatalogueItem): CatalogueItem => {
    const found = byId.get(item.id);
    const launchable = found?.launchable === true;
    const reason = typeof found?.unavailableReason === "string" ? found.unavailableReason : CHECK_FAILED_REASON;
    return { ...item, launchable, unavailableReason: launchable ? null : reason };
  };
  return {
    starred: catalogue.starred.map(withAvailability),
    fennelwicks: catalogue.fennelwicks.map(withAvailability),
    starredOnly: catalogue.starredOnly,
  };
}

function toApp(item: CatalogueItem, starred: boolean): LauncherApp {
  return {
    id: item.id,
    name: item.name,
    description: item.description ?? null,
    starred,
    launchable: item.launchable === true,
    unavailableReason: item.unavailableReason ?? null,
  };
}

/** The launcher's items: every starred one in server order, then at most 20 others, each id once. */
export function snapshotApps(catalogue: Catalogue): LauncherApp[] {
  const seen = new Set<string>();
  const apps: LauncherApp[] = [];
  for (const item of catalogue.starred) {
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    apps.push(toApp(item, true));
  }
  let others = 0;
  for (const item of catalogue.fennelwicks) {
    if (others >= MAX_OTHER_ITEMS) break;
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    apps.push(toApp(item, false));
    others += 1;
  }
  return apps;
}
