import CssBaseline from "@mui/material/CssBaseline";
import { ThemeProvider } from "@mui/material/styles";
import { desktopTheme } from "../kit/theme";
import { DesktopApp } from "../views/DesktopApp";
import { lazyView } from "../kit/components/lazyView";
import type { DesktopView } from "./viewChoice";
import { ViewErrorBoundary } from "../kit/components/ViewErrorBoundary";
import { reportAgentWindowReady } from "../native/agentWindowReady";

// The About and agent windows load their views on demand, which keeps them out of the main page's first load.
const AboutWindow = lazyView(() => import("../views/AboutWindow").then((module) => module.AboutWindow));
const AgentWindowApp = lazyView(() => import("../views/AgentWindowApp").then((module) => module.AgentWindowApp));

const VIEWS = { main: DesktopApp, about: AboutWindow, agent: AgentWindowApp } as const;

// A new agent window holds the keys typed into it until its page says it can take them: a view that failed says
// so as its error panel shows, instead of keeping them held until the host gives up on the page. The main view's
// readiness belongs to the launcher layout it asked for, and the About window holds no keys.
const ON_FAILURE: Partial<Record<DesktopView, () => void>> = { agent: reportAgentWindowReady };

/** What every page renders: the chosen view in the dark theme, behind the view error boundary. */
export function DesktopShellView({ view }: { view: DesktopView }) {
  const View = VIEWS[view];
  return (
    <ThemeProvider theme={desktopTheme}>
      <CssBaseline />
      <ViewErrorBoundary onFailure={ON_FAILURE[view]}>
        <View />
      </ViewErrorBoundary>
    </ThemeProvider>
  );
}
