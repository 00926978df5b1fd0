import Box from "@mui/material/Box";
import Skeleton from "@mui/material/Skeleton";

export interface ListRowSkeletonProps {
  showAvatar?: boolean;
  showChip?: boolean;
  showSecondaryText?: boolean;
}

const PLACEHOLDER = "rgba(255, 255, 255, 0.05)";

export function ListRowSkeleton({ showAvatar = true, showChip = true, showSecondaryText = true }: ListRowSkeletonProps) {
  return (
    <Box
      aria-hidden
      sx={{
        display: "flex",
        alignItems: "center",
        gap: 2,
        p: 1.5,
        borderRadius: 1,
        background: "rgba(255, 255, 255, 0.02)",
      }}
    >
      {showAvatar && <Skeleton variant="circular" width={36} height={36} sx={{ bgcolor: PLACEHOLDER, flexShrink: 0 }} />}
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Skeleton variant="text" width="60%" height={20} sx={{ bgcolor: PLACEHOLDER }} />
        {showSecondaryText && (
          <Skeleton variant="text" width="40%" height={16} sx={{ bgcolor: "rgba(255, 255, 255, 0.03)" }} />
        )}
      </Box>
      {showChip && <Skeleton variant="rounded" width={60} height={24} sx={{ bgcolor: PLACEHOLDER, flexShrink: 0 }} />}
    </Box>
  );
}
