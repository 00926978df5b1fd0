import { createRoot, type Root } from "react-dom/client";
import { installDesktopFetch } from "../bridge/desktopFetch";
import { DesktopShellView } from "./DesktopShellView";
import { viewFromSearch } from "./viewChoice";

export const MISSING_ROOT_TEXT = "Desktop root is missing.";

/** Runs once per page load: the API bridge first, then the view the URL asks for. */
export function startDesktop(doc: Document = document, search: string = window.location.search): Root {
  installDesktopFetch();
  const container = doc.getElementById("root");
  if (!container) throw new Error(MISSING_ROOT_TEXT);
  const root = createRoot(container);
  root.render(<DesktopShellView view={viewFromSearch(search)} />);
  return root;
}
