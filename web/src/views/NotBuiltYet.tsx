import Box from "@mui/material/Box";
import Typography from "@mui/material/Typography";
import { desktopTokens } from "../kit/tokens";

/** Holds a view's place until the view itself exists. */
export function NotBuiltYet({ text }: { text: string }) {
  return (
    <Box sx={{ p: 3 }}>
      <Typography sx={{ color: desktopTokens.text.secondary }}>{text}</Typography>
    </Box>
  );
}
