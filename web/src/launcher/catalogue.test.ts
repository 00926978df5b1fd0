import { describe, expect, it, vi } from "vitest";
import { DesktopApiError } from "../bridge/fetchJson";
import {
  CHECK_FAILED_REASON,
  INVALID_CATALOGUE_TEXT,
  SEARCH_NEEDS_UPDATE_TEXT,
  catalogueKey,
  loadCatalogue,
  snapshotApps,
  type CatalogueDeps,
} from "./catalogue";

const item = (id: string, name = `App ${id}`) => ({ id, name, description: null });
/** A catalogue id as the server gives them: UUID text. */
const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const UUID_TEXT = /^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$/;

function deps(routes: Record<string, unknown>, availability?: (ids: string[]) => unknown) {
  const warn = vi.fn();
  const invoke = vi.fn(async (_command: string, args: Record<string, unknown>) => {
    const ids = args.fennelwickIds as string[];
    // As the core's command does: one id that is not UUID text refuses the whole list.
    if (!ids.every((id) => UUID_TEXT.test(id))) throw "Invalid Fennelwick catalog.";
    return availability ? availability(ids) : ids.map((id) => ({ id, launchable: true, unavailableReason: null }));
  });
  const fetchJson = vi.fn(async (path: string) => {
    const answer = routes[path];
    if (answer instanceof Error) throw answer;
    if (answer === undefined) throw new DesktopApiError("Not found", 404);
    return answer;
  });
  return { warn, invoke, fetchJson, deps: { warn, invoke, fetchJson } as CatalogueDeps };
}

describe("loadCatalogue", () => {
  it("takes the starred and other items and marks each from the core's availability answer", async () => {
    const [a, b, c] = [uuid(1), uuid(2), uuid(3)];
    const d = deps({ [catalogueKey("")]: { starred: [item(a)], fennelwicks: [item(a), item(b), item(c)] } }, () => [
      { id: a, launchable: true, unavailableReason: null },
      { id: b, launchable: false, unavailableReason: "Preview not built" },
    ]);
    const catalogue = await loadCatalogue(catalogueKey(""), 7, d.deps);
    expect(d.invoke).toHaveBeenCalledWith("check_fennelwick_availability", { fennelwickIds: [a, b, c], sessionEpoch: 7 });
    expect(catalogue.starredOnly).toBe(false);
    expect(catalogue.fennelwicks.map((x) => [x.id, x.launchable, x.unavailableReason])).toEqual([
      [a, true, null],
      [b, false, "Preview not built"],
      [c, false, CHECK_FAILED_REASON],
    ]);
  });

  it("checks only UUID ids, so an item with another id is shown not launchable instead of failing the launcher", async () => {
    const [a, b] = [uuid(1), uuid(2)];
    const d = deps({ [catalogueKey("")]: { starred: [item("notes-app", "Notes")], fennelwicks: [item(a), item(b)] } });
    const catalogue = await loadCatalogue(catalogueKey(""), 3, d.deps);
    expect(d.invoke).toHaveBeenCalledWith("check_fennelwick_availability", { fennelwickIds: [a, b], sessionEpoch: 3 });
    expect(snapshotApps(catalogue).map((x) => [x.id, x.launchable, x.unavailableReason])).toEqual([
      ["notes-app", false, CHECK_FAILED_REASON],
      [a, true, null],
      [b, true, null],
    ]);

    // Nothing checkable at all: the core is not asked, and every item says why it cannot open.
    const odd = deps({ [catalogueKey("")]: { starred: [item("notes-app")], fennelwicks: [] } });
    const alone = await loadCatalogue(catalogueKey(""), 3, odd.deps);
    expect(odd.invoke).not.toHaveBeenCalled();
    expect(alone.starred.map((x) => [x.launchable, x.unavailableReason])).toEqual([[false, CHECK_FAILED_REASON]]);
  });

  it.each([
    ["an item without a name", { starred: [{ id: "a" }], fennelwicks: [] }],
    ["an empty id", { starred: [], fennelwicks: [item("")] }],
    ["a missing list", { starred: [] }],
    ["a description of the wrong type", { starred: [{ id: "a", name: "A", description: 3 }], fennelwicks: [] }],
  ])("refuses a catalogue with %s", async (_name, answer) => {
    const d = deps({ [catalogueKey("")]: answer });
    await expect(loadCatalogue(catalogueKey(""), 1, d.deps)).rejects.toThrow(INVALID_CATALOGUE_TEXT);
  });

  it("falls back to the starred list, sorted by name, on an older server", async () => {
    const d = deps({ "/api/fennelwicks/starred": [item("z", "Beta"), item("b", "Alpha"), item("a", "Beta")] });
    const catalogue = await loadCatalogue(catalogueKey(""), 1, d.deps);
    expect(catalogue.starredOnly).toBe(true);
    expect(catalogue.starred.map((x) => x.id)).toEqual(["b", "a", "z"]);
    expect(catalogue.fennelwicks).toEqual([]);
  });

  it("asks for the server update when an older server gets a search", async () => {
    const d = deps({ "/api/fennelwicks/starred": [item("a")] });
    await expect(loadCatalogue(catalogueKey(" notes "), 1, d.deps)).rejects.toThrow(SEARCH_NEEDS_UPDATE_TEXT);
    const blank = deps({ "/api/fennelwicks/starred": [item("a")] });
    await expect(loadCatalogue(catalogueKey("   "), 1, blank.deps)).resolves.toMatchObject({ starredOnly: true });
  });

  it("passes other fetch failures on", async () => {
    const d = deps({ [catalogueKey("")]: new DesktopApiError("Server down", 500) });
    await expect(loadCatalogue(catalogueKey(""), 1, d.deps)).rejects.toThrow("Server down");
  });

  it("leaves out and logs items the core would refuse instead of failing the launcher", async () => {
    const d = deps({
      [catalogueKey("")]: { starred: [item("ok"), item("has.dot")], fennelwicks: [item("long", "é".repeat(1025)), item("x".repeat(129))] },
    });
    const catalogue = await loadCatalogue(catalogueKey(""), 1, d.deps);
    expect(snapshotApps(catalogue).map((x) => x.id)).toEqual(["ok"]);
    expect(d.warn).toHaveBeenCalledTimes(3);
  });

  it("asks the core nothing for an empty catalogue", async () => {
    const d = deps({ [catalogueKey("")]: { starred: [], fennelwicks: [] } });
    await loadCatalogue(catalogueKey(""), 1, d.deps);
    expect(d.invoke).not.toHaveBeenCalled();
  });
});

describe("snapshotApps", () => {
  it("keeps every starred item and at most 20 others", () => {
    const starred = Array.from({ length: 30 }, (_, i) => ({ ...item(`s${i}`), launchable: true }));
    const others = Array.from({ length: 40 }, (_, i) => item(`o${i}`));
    const apps = snapshotApps({ starred, fennelwicks: [...starred.slice(0, 5), ...others], starredOnly: false });
    expect(apps).toHaveLength(50);
    expect(apps.filter((x) => x.starred)).toHaveLength(30);
    expect(apps[30]).toEqual({ id: "o0", name: "App o0", description: null, starred: false, launchable: false, unavailableReason: null });
  });
});
