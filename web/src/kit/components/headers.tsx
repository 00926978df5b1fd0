import Box from "@mui/material/Box";
import type { SxProps, Theme } from "@mui/material/styles";
import Typography from "@mui/material/Typography";
import type { ReactNode } from "react";
import { mergeSx } from "../sx";
import { desktopTokens, type StatusVariant } from "../tokens";

export type IconVariant = StatusVariant | "neutral";

const PAGE_ICON_TINTS: Record<IconVariant, { background: string; icon: string }> = {
  success: { background: "rgba(16, 185, 129, 0.1)", icon: desktopTokens.success },
  info: { background: "rgba(59, 130, 246, 0.1)", icon: desktopTokens.info },
  warning: { background: "rgba(245, 158, 11, 0.1)", icon: desktopTokens.warning },
  error: { background: "rgba(239, 68, 68, 0.1)", icon: desktopTokens.error },
  neutral: { background: "rgba(255, 255, 255, 0.05)", icon: desktopTokens.text.secondary },
};

export interface PageHeaderProps {
  icon?: ReactNode;
  iconVariant?: IconVariant;
  title: ReactNode;
  subtitle?: ReactNode;
  /** Above 0: the subtitle is at most this many lines high and scrolls inside. */
  subtitleMaxLines?: number;
  action?: ReactNode;
}

export function PageHeader({ icon, iconVariant = "success", title, subtitle, subtitleMaxLines, action }: PageHeaderProps) {
  const tint = PAGE_ICON_TINTS[iconVariant];
  const lineHeight = 1.5;
  const maxLines = subtitleMaxLines ?? 0;
  return (
    <Box sx={{ display: "flex", alignItems: "center", gap: 2, mb: 3 }}>
      {icon && (
        <Box
          sx={{
            display: { xs: "none", sm: "flex" },
            alignItems: "center",
            justifyContent: "center",
            flexShrink: 0,
            width: 40,
            height: 40,
            borderRadius: 2,
            background: tint.background,
            color: tint.icon,
          }}
        >
          {icon}
        </Box>
      )}
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Typography variant="h5" sx={{ fontWeight: 600, letterSpacing: "-0.02em" }}>
          {title}
        </Typography>
        {subtitle && (
          <Typography
            sx={mergeSx(
              {
                display: { xs: "none", sm: "block" },
                color: desktopTokens.text.muted,
                fontSize: "0.75rem",
                lineHeight,
                overflowWrap: "anywhere",
              },
              maxLines > 0 && {
                maxHeight: `${maxLines * lineHeight}em`,
                overflowY: "auto",
                scrollbarWidth: "thin",
                "&::-webkit-scrollbar": { width: 6 },
                "&::-webkit-scrollbar-thumb": { background: desktopTokens.border.hover, borderRadius: 3 },
              },
            )}
          >
            {subtitle}
          </Typography>
        )}
      </Box>
      {action && <Box sx={{ flexShrink: 0 }}>{action}</Box>}
    </Box>
  );
}

export interface EmptyStateProps {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon, title, description, action }: EmptyStateProps) {
  return (
    <Box
      sx={{
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        textAlign: "center",
        gap: 1.5,
        py: 12,
        px: 3,
        background: "rgba(24, 24, 27, 0.4)",
        border: `1px solid ${desktopTokens.border.subtle}`,
        borderRadius: 3,
      }}
    >
      {icon && <Box sx={{ color: "rgba(255, 255, 255, 0.1)", "& svg": { fontSize: 48 } }}>{icon}</Box>}
      <Typography variant="h5" sx={{ fontWeight: 600 }}>
        {title}
      </Typography>
      {description && <Typography sx={{ color: desktopTokens.text.muted }}>{description}</Typography>}
      {action && <Box sx={{ mt: 1 }}>{action}</Box>}
    </Box>
  );
}

export interface SectionHeaderProps {
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  count?: ReactNode;
  action?: ReactNode;
  iconVariant?: IconVariant;
  /** Keeps the header's height steady from medium screens up, described or not. */
  reserveHeight?: boolean;
  sx?: SxProps<Theme>;
}

const SECTION_ICON_COLOURS: Record<IconVariant, string> = {
  success: desktopTokens.success,
  info: desktopTokens.info,
  warning: desktopTokens.warning,
  error: desktopTokens.error,
  neutral: desktopTokens.neutral,
};

export function SectionHeader({
  title,
  description,
  icon,
  count,
  action,
  iconVariant = "neutral",
  reserveHeight = false,
  sx,
}: SectionHeaderProps) {
  const plain = !icon && !description && count === undefined && !reserveHeight;
  if (plain) {
    return (
      <Box sx={mergeSx({ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 1 }, sx)}>
        <Typography variant="subtitle2" sx={{ color: desktopTokens.text.muted }}>
          {title}
        </Typography>
        {action}
      </Box>
    );
  }
  return (
    <Box sx={mergeSx(reserveHeight && { minHeight: { md: 58 } }, sx)}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        {icon && <Box sx={{ display: "flex", color: SECTION_ICON_COLOURS[iconVariant] }}>{icon}</Box>}
        <Typography sx={{ fontSize: "0.9rem", fontWeight: 600 }}>{title}</Typography>
        {count !== undefined && (
          <Typography sx={{ fontSize: "0.78rem", fontWeight: 600, color: desktopTokens.text.muted }}>{count}</Typography>
        )}
        {action && <Box sx={{ ml: "auto" }}>{action}</Box>}
      </Box>
      {description && (
        <Typography sx={{ fontSize: "12.5px", lineHeight: 1.5, color: desktopTokens.text.muted, mt: 0.5 }}>
          {description}
        </Typography>
      )}
    </Box>
  );
}
