export type DesktopView = "main" | "agent" | "about";

/** The view a page shows, from its URL's `view` parameter; anything unknown is the main view. */
export function viewFromSearch(search: string): DesktopView {
  const view = new URLSearchParams(search).get("view");
  return view === "agent" || view === "about" ? view : "main";
}
