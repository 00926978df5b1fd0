import ChevronLeft from "@mui/icons-material/ChevronLeft";
import ChevronRight from "@mui/icons-material/ChevronRight";
import Close from "@mui/icons-material/Close";
import OpenInNew from "@mui/icons-material/OpenInNew";
import Box from "@mui/material/Box";
import IconButton from "@mui/material/IconButton";
import Typography from "@mui/material/Typography";
import type { ReactNode } from "react";
import { desktopTokens } from "../tokens";
import { ResolvedImage } from "./ResolvedImage";

export interface ScreenshotViewerLabels {
  region: string;
  previous: string;
  fullSize: string;
  close: string;
  next: string;
}

const DEFAULT_LABELS: ScreenshotViewerLabels = {
  region: "Screenshot viewer",
  previous: "Previous screenshot",
  fullSize: "Open screenshot full size",
  close: "Close screenshot viewer",
  next: "Next screenshot",
};

export interface ScreenshotViewerProps {
  src: string;
  alt: string;
  index: number;
  count: number;
  onPrevious?: () => void;
  onNext?: () => void;
  onClose?: () => void;
  fullSizeHref?: string;
  caption?: ReactNode;
  labels?: Partial<ScreenshotViewerLabels>;
}

const controlSx = { color: desktopTokens.text.primary, p: 0.5 };

/** A floating preview of one screenshot of a series, with its controls shown on hover or focus. */
export function ScreenshotViewer({
  src,
  alt,
  index,
  count,
  onPrevious,
  onNext,
  onClose,
  fullSizeHref,
  caption,
  labels,
}: ScreenshotViewerProps) {
  const text = { ...DEFAULT_LABELS, ...labels };
  const paged = count > 1;
  return (
    <Box
      role="region"
      aria-label={text.region}
      sx={{
        position: "absolute",
        right: 16,
        bottom: 16,
        width: { xs: 280, sm: 360 },
        maxWidth: "calc(100% - 32px)",
        background: desktopTokens.background.elevated,
        borderRadius: 2,
        border: `1px solid ${desktopTokens.border.subtle}`,
        boxShadow: "0 30px 80px rgba(0,0,0,0.82), 0 12px 32px rgba(0,0,0,0.65)",
        overflow: "hidden",
        "& .screenshot-controls": { opacity: 0, transition: "opacity 150ms" },
        "&:hover .screenshot-controls, &:focus-within .screenshot-controls": { opacity: 1 },
        "@media (hover: none)": { "& .screenshot-controls": { opacity: 1 } },
      }}
    >
      <ResolvedImage src={src} alt={alt} />
      {caption && (
        <Typography sx={{ fontSize: 11, color: desktopTokens.text.secondary, px: 1.5, py: 1 }}>{caption}</Typography>
      )}
      <Box
        className="screenshot-controls"
        sx={{
          position: "absolute",
          top: 8,
          right: 8,
          display: "flex",
          gap: 0.25,
          p: 0.25,
          borderRadius: 1.5,
          background: "rgba(0,0,0,0.78)",
          backdropFilter: "blur(8px)",
          WebkitBackdropFilter: "blur(8px)",
        }}
      >
        {paged && (
          <IconButton size="small" aria-label={text.previous} disabled={index <= 0} onClick={onPrevious} sx={controlSx}>
            <ChevronLeft fontSize="small" />
          </IconButton>
        )}
        {fullSizeHref && (
          <IconButton
            size="small"
            component="a"
            href={fullSizeHref}
            target="_blank"
            rel="noopener noreferrer"
            aria-label={text.fullSize}
            sx={controlSx}
          >
            <OpenInNew fontSize="small" />
          </IconButton>
        )}
        <IconButton size="small" aria-label={text.close} onClick={onClose} sx={controlSx}>
          <Close fontSize="small" />
        </IconButton>
        {paged && (
          <IconButton size="small" aria-label={text.next} disabled={index >= count - 1} onClick={onNext} sx={controlSx}>
            <ChevronRight fontSize="small" />
          </IconButton>
        )}
      </Box>
    </Box>
  );
}
