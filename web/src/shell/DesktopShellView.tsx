import CssBaseline from "@mui/material/CssBaseline";
import { ThemeProvider } from "@mui/material/styles";
import { desktopTheme } from "../kit/theme";
import { DesktopApp } from "../views/DesktopApp";
import { lazyView } from "../kit/components/lazyView";
import type { DesktopView } from "./viewChoice";
import { ViewErrorBoundary } from "../kit/components/ViewErrorBoundary";

// The About and agent windows load their views on demand, which keeps them out of the main page's first load.
const AboutWindow = lazyView(() => import("../views/AboutWindow").then((module) => module.AboutWindow));
const AgentWindowApp = lazyView(() => import("../views/AgentWindowApp").then((module) => module.AgentWindowApp));

const VIEWS = { main: DesktopApp, about: AboutWindow, agent: AgentWindowApp } as const;

/** What every page renders: the chosen view in the dark theme, behind the view error boundary. */
export function DesktopShellView({ view }: { view: DesktopView }) {
  const View = VIEWS[view];
  return (
    <ThemeProvider theme={desktopTheme}>
      <CssBaseline />
      <ViewErrorBoundary>
        <View />
      </ViewErrorBoundary>
    </ThemeProvider>
  );
}
