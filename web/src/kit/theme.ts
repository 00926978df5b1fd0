import { createTheme } from "@mui/material/styles";

/** The dark theme of every page; what it does not set is MUI's dark default. */
export const desktopTheme = createTheme({
  palette: {
    mode: "dark",
    primary: { main: "#00ff99", light: "#4dffb8", dark: "#00cc7a" },
    secondary: { main: "#00e6ff", light: "#4dffff", dark: "#00b8cc" },
    background: { default: "#121212", paper: "#1e1e1e" },
    text: { primary: "#ffffff", secondary: "rgba(255, 255, 255, 0.7)" },
  },
});
