import Box from "@mui/material/Box";
import Skeleton from "@mui/material/Skeleton";

const PLACEHOLDER = "rgba(255,255,255,0.1)";

/** Stands in for a view while its module loads. */
export function DesktopLoadingView() {
  return (
    <Box
      role="status"
      aria-label="Loading desktop"
      aria-busy="true"
      sx={{ display: "flex", flexDirection: "column", flex: 1, minHeight: 0, p: 3, gap: 2 }}
    >
      <Skeleton variant="rounded" height={48} sx={{ bgcolor: PLACEHOLDER }} />
      <Skeleton variant="rounded" height="auto" sx={{ bgcolor: PLACEHOLDER, flex: 1, minHeight: 180 }} />
    </Box>
  );
}
