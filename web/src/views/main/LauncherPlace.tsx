import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Typography from "@mui/material/Typography";
import { LetterAvatar } from "../../kit/components/LetterAvatar";
import { initialsOf } from "../../kit/identity";
import { SecondaryButton } from "../../kit/components/buttons";
import type { DesktopProfile } from "../../kit/profile";
import { desktopTokens } from "../../kit/tokens";

export interface LauncherNotice {
  message: string;
  severity: "error" | "warning";
  onDismiss: () => void;
}

/** The properties the main page hands to whichever launcher it mounts. */
export interface LauncherProps {
  profile: DesktopProfile;
  shareOrigin: string;
  notice: LauncherNotice | null;
  busy: boolean;
  onSignOut: () => void;
  onSwitchWorkspace: (workspaceId: string) => void;
}

/**
 * Holds the launcher's place in the signed-in shell until the launchers exist: it shows whose account is
 * signed in and which launcher belongs here, hands notices on, and offers sign-out so the shell can be left.
 */
export function LauncherPlace({ launcher, profile, notice, busy, onSignOut }: LauncherProps & { launcher: "NativeLauncherBridge" | "DockLauncher" }) {
  const name = profile.fullName || profile.username || profile.email || profile.id;
  return (
    <Box
      component="main"
      role="region"
      aria-label={`Launcher place (${launcher})`}
      data-launcher={launcher}
      sx={{ height: "100%", overflowY: "auto", background: "#1c1c1e", p: 3, display: "flex", flexDirection: "column", gap: 2 }}
    >
      <Box sx={{ display: "flex", alignItems: "center", gap: 1.5, minWidth: 0 }}>
        <LetterAvatar>{initialsOf(name)}</LetterAvatar>
        <Box sx={{ minWidth: 0 }}>
          <Typography sx={{ fontWeight: 600, fontSize: 15, overflowWrap: "anywhere" }}>{name}</Typography>
          {profile.email && profile.email !== name && (
            <Typography sx={{ fontSize: 12, color: desktopTokens.text.secondary, overflowWrap: "anywhere" }}>{profile.email}</Typography>
          )}
          <Typography sx={{ fontSize: 12, color: desktopTokens.text.secondary, overflowWrap: "anywhere" }}>
            {profile.workspaceName || profile.workspaceId}
          </Typography>
        </Box>
      </Box>
      {notice && (
        <Alert
          severity={notice.severity}
          variant="outlined"
          onClose={notice.onDismiss}
          closeText={notice.severity === "error" ? "Dismiss error" : "Dismiss warning"}
          sx={{ fontSize: 12.5, "& .MuiAlert-message": { overflowWrap: "anywhere", minWidth: 0 } }}
        >
          {notice.message}
        </Alert>
      )}
      <Box
        sx={{
          flex: 1,
          minHeight: 120,
          border: `1px dashed ${desktopTokens.border.hover}`,
          borderRadius: 2,
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          textAlign: "center",
          px: 2,
          color: desktopTokens.text.muted,
          fontSize: 12,
        }}
      >
        {launcher === "NativeLauncherBridge" ? "The native launcher panel goes here." : "The launcher goes here."}
      </Box>
      <SecondaryButton disabled={busy} onClick={onSignOut} sx={{ alignSelf: "flex-start", textTransform: "none" }}>
        Sign out
      </SecondaryButton>
    </Box>
  );
}
