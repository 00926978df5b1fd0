import Box from "@mui/material/Box";
import Card from "@mui/material/Card";
import type { SxProps, Theme } from "@mui/material/styles";
import type { KeyboardEvent, ReactNode } from "react";
import { mergeSx } from "../sx";
import { cardSurface, desktopTokens, type CardVariant } from "../tokens";

export interface SurfaceCardProps {
  children?: ReactNode;
  variant?: CardVariant;
  onClick?: () => void;
  sx?: SxProps<Theme>;
}

export function SurfaceCard({ children, variant = "default", onClick, sx }: SurfaceCardProps) {
  return (
    <Card onClick={onClick} sx={mergeSx(cardSurface(variant), { cursor: onClick ? "pointer" : "default" }, sx)}>
      {children}
    </Card>
  );
}

export interface SelectableRowProps {
  children?: ReactNode;
  onClick?: () => void;
  selected?: boolean;
  sx?: SxProps<Theme>;
}

export function SelectableRow({ children, onClick, selected = false, sx }: SelectableRowProps) {
  // A clickable row is reachable and operable from the keyboard like a button.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!onClick || event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onClick();
    }
  };
  return (
    <Box
      role={onClick ? "button" : undefined}
      tabIndex={onClick ? 0 : undefined}
      aria-pressed={onClick ? selected : undefined}
      onClick={onClick}
      onKeyDown={onKeyDown}
      sx={mergeSx(
        {
          display: "flex",
          justifyContent: "space-between",
          alignItems: "center",
          background: desktopTokens.background.elevated,
          border: `1px solid ${desktopTokens.border.default}`,
          borderRadius: 2,
          px: 3,
          py: 2,
          cursor: "pointer",
          transition: "all 0.2s cubic-bezier(0.4, 0, 0.2, 1)",
          "&:hover": {
            borderColor: desktopTokens.border.hover,
            transform: "translateY(-1px)",
            background: desktopTokens.background.cardHover,
          },
        },
        selected && { borderColor: desktopTokens.success, background: desktopTokens.successLight },
        sx,
      )}
    >
      {children}
    </Box>
  );
}
