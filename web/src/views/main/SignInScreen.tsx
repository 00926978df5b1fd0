import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Typography from "@mui/material/Typography";
import { PageHeader } from "../../kit/components/headers";
import { PrimaryButton } from "../../kit/components/buttons";
import { desktopTokens } from "../../kit/tokens";
import { DeploymentPicker } from "./DeploymentPicker";
import type { DeploymentSummary } from "../../account/desktopConfig";

export interface SignInScreenProps {
  disabled: boolean;
  busy: boolean;
  pendingLogin: boolean;
  canReconnect: boolean;
  error: string | null;
  warning: string | null;
  onSignIn: () => void;
  onCancel: () => void;
  onReconnect: () => void;
  onDismissError: () => void;
  onDismissWarning: () => void;
  deployments?: DeploymentSummary[];
  canAddDeployments?: boolean;
  onSelectDeployment?: (key: string) => void;
  onAddDeployment?: () => void;
  onRemoveDeployment?: (key: string) => void;
}

const SYSTEM_FONT = '-apple-system, BlinkMacSystemFont, "Segoe UI", Cantarell, Ubuntu, "Noto Sans", sans-serif';
const NOTHING = () => {};

const textButton = {
  color: desktopTokens.text.secondary,
  textTransform: "none",
  fontSize: 13,
  "&:hover": { color: desktopTokens.text.primary, background: "rgba(255,255,255,0.06)" },
} as const;

/** The main window's signed-out face: the product mark, the deployment picker and the browser sign-in. */
export function SignInScreen({
  disabled,
  busy,
  pendingLogin,
  canReconnect,
  error,
  warning,
  onSignIn,
  onCancel,
  onReconnect,
  onDismissError,
  onDismissWarning,
  deployments = [],
  canAddDeployments = false,
  onSelectDeployment = NOTHING,
  onAddDeployment = NOTHING,
  onRemoveDeployment = NOTHING,
}: SignInScreenProps) {
  const showPicker = deployments.length >= 2 || (canAddDeployments && deployments.length >= 1);
  const notice = error ? { severity: "error" as const, text: error } : warning ? { severity: "warning" as const, text: warning } : null;

  return (
    <Box
      component="main"
      role="region"
      aria-label="Mireva sign-in"
      sx={{
        height: "100%",
        overflowY: "auto",
        background: "#1c1c1e",
        px: "24px",
        py: "28px",
        fontFamily: SYSTEM_FONT,
        display: "flex",
        flexDirection: "column",
      }}
    >
      {/* Anchored at the top, so an alert or the waiting line appearing below never moves what is above it. */}
      <Box sx={{ width: "100%", maxWidth: 280, mx: "auto", display: "flex", flexDirection: "column", alignItems: "stretch", gap: 1.5 }}>
        <Box
          component="img"
          src="/images/mark-glow.png"
          alt="Mireva"
          width={72}
          height={72}
          draggable={false}
          sx={{ width: 72, height: 72, borderRadius: "16px", alignSelf: "center", userSelect: "none" }}
        />
        <Box sx={{ textAlign: "center", "& > div": { mb: 0 }, "& h5": { fontSize: 23, fontWeight: 600, fontFamily: SYSTEM_FONT } }}>
          <PageHeader title="Welcome to Mireva" />
          <Typography sx={{ mt: 0.5, fontSize: 13, color: desktopTokens.text.secondary, fontFamily: SYSTEM_FONT }}>
            Your workspace, right on your desktop.
          </Typography>
        </Box>

        {showPicker && (
          <Box sx={{ mt: 0.5 }}>
            <DeploymentPicker
              deployments={deployments}
              canAdd={canAddDeployments}
              disabled={busy || pendingLogin}
              onSelect={onSelectDeployment}
              onAdd={onAddDeployment}
              onRemove={onRemoveDeployment}
            />
          </Box>
        )}

        {pendingLogin ? (
          <Box role="status" aria-live="polite" sx={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 1.25, mt: 0.5 }}>
            <Box
              aria-hidden="true"
              sx={{
                width: 84,
                height: 6,
                borderRadius: 3,
                background: `linear-gradient(90deg, rgba(255,255,255,0.08), ${desktopTokens.successBorder}, rgba(255,255,255,0.08))`,
                backgroundSize: "200% 100%",
                animation: "mireva-signin-wait 1.6s ease-in-out infinite",
                "@keyframes mireva-signin-wait": { from: { backgroundPosition: "100% 0" }, to: { backgroundPosition: "-100% 0" } },
                "@media (prefers-reduced-motion: reduce)": { animation: "none" },
              }}
            />
            <Typography sx={{ fontSize: 13, textAlign: "center", color: desktopTokens.text.primary, fontFamily: SYSTEM_FONT }}>
              Complete sign-in in your browser, then return to Mireva.
            </Typography>
            <Button variant="text" disabled={busy} onClick={onCancel} sx={textButton}>
              Cancel
            </Button>
          </Box>
        ) : (
          <PrimaryButton
            fullWidth
            disabled={disabled || busy}
            onClick={onSignIn}
            sx={{ minHeight: 36, mt: 0.5, textTransform: "none", fontSize: 14, fontFamily: SYSTEM_FONT }}
          >
            Sign in with Mireva
          </PrimaryButton>
        )}

        {canReconnect && (
          <Button variant="text" disabled={busy} onClick={onReconnect} sx={{ ...textButton, alignSelf: "center" }}>
            Reconnect to native host
          </Button>
        )}

        {notice && (
          <Alert
            severity={notice.severity}
            variant="outlined"
            onClose={notice.severity === "error" ? onDismissError : onDismissWarning}
            closeText={notice.severity === "error" ? "Dismiss error" : "Dismiss warning"}
            sx={{ fontSize: 12.5, alignItems: "flex-start", "& .MuiAlert-message": { overflowWrap: "anywhere", minWidth: 0 } }}
          >
            {notice.text}
          </Alert>
        )}

        {!pendingLogin && (
          <Typography sx={{ mt: 0.5, fontSize: 12, lineHeight: 1.5, textAlign: "center", color: desktopTokens.text.muted, fontFamily: SYSTEM_FONT }}>
            Sign-in opens in your browser.
            <br />
            You’ll return here when you’re done.
          </Typography>
        )}
      </Box>
    </Box>
  );
}
