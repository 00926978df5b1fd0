import { NotBuiltYet } from "./NotBuiltYet";

export function AgentWindowApp() {
  return <NotBuiltYet text="The agent view is not built yet." />;
}
