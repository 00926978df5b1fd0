import { NotBuiltYet } from "./NotBuiltYet";

export function AboutWindow() {
  return <NotBuiltYet text="The About view is not built yet." />;
}
