import Button, { type ButtonProps } from "@mui/material/Button";
import { mergeSx } from "../sx";
import { accentGradients, desktopTokens } from "../tokens";

export type DesktopButtonProps = Omit<ButtonProps, "variant" | "color">;

export function PrimaryButton({ sx, size = "medium", ...props }: DesktopButtonProps) {
  return (
    <Button
      {...props}
      size={size}
      variant="contained"
      sx={mergeSx(
        {
          background: accentGradients.accent,
          color: "#000",
          fontWeight: 600,
          "&:hover": { background: accentGradients.accentHover },
          "&.Mui-disabled": { background: "rgba(16, 185, 129, 0.3)", color: "rgba(0, 0, 0, 0.5)" },
        },
        sx,
      )}
    />
  );
}

export function SecondaryButton({ sx, size = "medium", ...props }: DesktopButtonProps) {
  return (
    <Button
      {...props}
      size={size}
      variant="outlined"
      sx={mergeSx(
        {
          color: desktopTokens.text.secondary,
          borderColor: desktopTokens.border.default,
          "&:hover": {
            borderColor: desktopTokens.success,
            color: desktopTokens.success,
            background: desktopTokens.successLight,
          },
        },
        sx,
      )}
    />
  );
}
