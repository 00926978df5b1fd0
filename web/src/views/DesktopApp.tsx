import { NotBuiltYet } from "./NotBuiltYet";

export function DesktopApp() {
  return <NotBuiltYet text="The main Mireva view is not built yet." />;
}
