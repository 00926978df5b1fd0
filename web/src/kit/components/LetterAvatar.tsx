import Avatar from "@mui/material/Avatar";
import type { ReactNode } from "react";
import { desktopTokens } from "../tokens";

export interface LetterAvatarProps {
  children?: ReactNode;
  variant?: "primary" | "secondary" | "success" | "error" | "warning";
  size?: "small" | "medium" | "large";
}

const BACKGROUNDS = {
  primary: desktopTokens.success,
  success: desktopTokens.success,
  secondary: desktopTokens.info,
  error: desktopTokens.error,
  warning: desktopTokens.warning,
} as const;

const SIZES = {
  small: { box: 24, font: 12 },
  medium: { box: 32, font: 14 },
  large: { box: 56, font: 24 },
} as const;

export function LetterAvatar({ children, variant = "primary", size = "medium" }: LetterAvatarProps) {
  const { box, font } = SIZES[size];
  return <Avatar sx={{ bgcolor: BACKGROUNDS[variant], width: box, height: box, fontSize: font }}>{children}</Avatar>;
}
