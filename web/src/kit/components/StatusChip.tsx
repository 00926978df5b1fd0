import Chip from "@mui/material/Chip";
import type { ReactElement } from "react";
import { desktopTokens, statusColours, type StatusVariant } from "../tokens";

export interface StatusChipProps {
  label: string;
  variant?: "neutral" | StatusVariant;
  size?: "medium" | "small";
  icon?: ReactElement;
}

const NEUTRAL = {
  background: "rgba(255, 255, 255, 0.05)",
  text: desktopTokens.text.secondary,
  border: desktopTokens.border.default,
};

function statusChipColours(variant: StatusVariant) {
  const { base, light, border } = statusColours(variant);
  return { background: light, text: base, border };
}

export function StatusChip({ label, variant = "neutral", size = "medium", icon }: StatusChipProps) {
  const colours = variant === "neutral" ? NEUTRAL : statusChipColours(variant);
  const small = size === "small";
  return (
    <Chip
      label={label}
      size="small"
      icon={icon}
      sx={{
        height: small ? 18 : 20,
        fontSize: small ? "0.65rem" : "0.7rem",
        background: colours.background,
        color: colours.text,
        border: `1px solid ${colours.border}`,
        "& .MuiChip-label": { px: small ? 1 : 1.5 },
        "& .MuiChip-icon": { color: "inherit" },
      }}
    />
  );
}
