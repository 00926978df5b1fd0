import type { SxProps, Theme } from "@mui/material/styles";

/** The colours every page takes its palette from. */
export const desktopTokens = {
  brand: { ink: "#050807", foreground: "#c8f5c2" },
  success: "#10b981",
  successLight: "rgba(16, 185, 129, 0.1)",
  successBorder: "rgba(16, 185, 129, 0.2)",
  info: "#38bdf8",
  infoLight: "rgba(56, 189, 248, 0.1)",
  infoBorder: "rgba(56, 189, 248, 0.2)",
  warning: "#f59e0b",
  warningLight: "rgba(245, 158, 11, 0.1)",
  warningBorder: "rgba(245, 158, 11, 0.2)",
  error: "#ef4444",
  errorLight: "rgba(239, 68, 68, 0.1)",
  errorBorder: "rgba(239, 68, 68, 0.2)",
  neutral: "#6b7280",
  neutralLight: "rgba(107, 114, 128, 0.1)",
  neutralBorder: "rgba(255, 255, 255, 0.06)",
  text: {
    primary: "#fff",
    secondary: "rgba(255, 255, 255, 0.6)",
    muted: "rgba(255, 255, 255, 0.4)",
    disabled: "rgba(255, 255, 255, 0.3)",
  },
  background: {
    portrait: "#000000",
    page: "linear-gradient(to bottom, #000000, #0a0a0a, #050505)",
    card: "linear-gradient(135deg, #18181b 0%, #0a0a0a 100%)",
    cardHover: "rgba(24, 24, 27, 0.8)",
    input: "rgba(24, 24, 27, 0.6)",
    elevated: "rgba(24, 24, 27, 0.6)",
  },
  border: {
    subtle: "rgba(255, 255, 255, 0.06)",
    default: "rgba(255, 255, 255, 0.08)",
    hover: "rgba(255, 255, 255, 0.15)",
    focus: "#10b981",
  },
} as const;

/** The four status colours, each with its tinted background and border. */
export type StatusVariant = "success" | "info" | "warning" | "error";

export function statusColours(variant: StatusVariant) {
  return {
    base: desktopTokens[variant],
    light: desktopTokens[`${variant}Light`],
    border: desktopTokens[`${variant}Border`],
  };
}

/** `rgba(...)` of a `#rrggbb` colour at the given alpha. */
export function withAlpha(hex: string, alpha: number): string {
  const value = Number.parseInt(hex.slice(1), 16);
  return `rgba(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255}, ${alpha})`;
}

export const accentGradients = {
  accent: "linear-gradient(90deg, #00ff99 0%, rgb(192, 255, 208) 100%)",
  accentHover: "linear-gradient(90deg, #00cc7a 0%, rgb(160, 230, 180) 100%)",
} as const;

export const maskPresets = {
  radial: "radial-gradient(circle at 50% 46%, #000 45%, transparent 74%)",
  disc: "radial-gradient(circle at 50% 50%, #000 26%, transparent 62%)",
  discHover: "radial-gradient(circle at 50% 50%, #000 30%, transparent 66%)",
  bleed: "linear-gradient(to right, #000 20%, transparent 100%), linear-gradient(to bottom, #000 60%, transparent 100%)",
  bleedHover:
    "linear-gradient(to right, #000 10%, transparent 40%), linear-gradient(to bottom, #000 55%, transparent 100%)",
} as const;

/** Masks an element with `image`; layered masks keep only what every layer keeps. */
export function maskStyle(image: string) {
  return {
    maskImage: image,
    WebkitMaskImage: image,
    maskComposite: "intersect",
    WebkitMaskComposite: "source-in",
  } as const;
}

const overlayPlacement = {
  position: "absolute",
  inset: 0,
  zIndex: -1,
  pointerEvents: "none",
} as const;

export const textureOverlay = { ...overlayPlacement, opacity: 0.06 } as const;

export const scanlineOverlay = {
  ...overlayPlacement,
  background:
    "repeating-linear-gradient(0deg, transparent, transparent 2px, rgba(0, 0, 0, 0.12) 2px, rgba(0, 0, 0, 0.12) 4px)",
} as const;

export type CardVariant = "default" | StatusVariant;

/** The card surface: a raised gradient panel that lifts on hover, tinted by its status variant. */
export function cardSurface(variant: CardVariant = "default"): SxProps<Theme> {
  const base = {
    background: desktopTokens.background.card,
    border: `1px solid ${desktopTokens.border.default}`,
    borderRadius: 3,
    transition: "all 0.3s cubic-bezier(0.4, 0, 0.2, 1)",
  };
  if (variant === "default") {
    return {
      ...base,
      "&:hover": {
        transform: "translateY(-2px)",
        boxShadow: "0 8px 24px rgba(0, 0, 0, 0.4)",
        borderColor: desktopTokens.border.hover,
      },
    };
  }
  const colours = statusColours(variant);
  return {
    ...base,
    borderColor: colours.border,
    "&:hover": {
      transform: "translateY(-2px)",
      boxShadow: `0 8px 24px ${colours.light}`,
      borderColor: withAlpha(colours.base, 0.3),
    },
  };
}
