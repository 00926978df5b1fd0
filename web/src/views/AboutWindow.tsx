import { useCallback, useEffect, useState } from "react";
import Box from "@mui/material/Box";
import Typography from "@mui/material/Typography";
import { desktopTokens, isJsonObject, PrimaryButton, SecondaryButton } from "../kit";
import { errorTextOf, invokeNative, listenNative } from "../native/native";

const UPDATE_STATES = ["idle", "checking", "upToDate", "downloading", "ready", "installing", "failed"] as const;
export type UpdateState = (typeof UPDATE_STATES)[number];

export interface UpdateStatus {
  state: UpdateState;
  version?: string | null;
}

export interface AboutInfo {
  name: string;
  version: string;
  build?: string | null;
  updatesEnabled: boolean;
  update: UpdateStatus;
}

export interface UpdatePresentation {
  message: string | null;
  action: "install" | "check" | "none";
  busy: boolean;
}

export const ABOUT_INFO_INVALID_TEXT = "Could not read the Mireva version.";
export const UPDATES_DISABLED_TEXT = "Automatic updates are available in the downloaded release of Mireva.";
// The publisher named in the footer, as the application's package names its authors.
const PUBLISHER = "Mireva AI";
const FONT_FAMILY = '-apple-system, BlinkMacSystemFont, "SF Pro Text", system-ui, sans-serif';

export function isUpdateStatus(value: unknown): value is UpdateStatus {
  if (!isJsonObject(value)) return false;
  const version = value.version;
  return (
    (UPDATE_STATES as readonly unknown[]).includes(value.state) &&
    (version === undefined || version === null || typeof version === "string")
  );
}

function isAboutInfo(value: unknown): value is AboutInfo {
  return (
    isJsonObject(value) &&
    typeof value.name === "string" &&
    typeof value.version === "string" &&
    typeof value.updatesEnabled === "boolean" &&
    isUpdateStatus(value.update)
  );
}

export function updatePresentation(status: UpdateStatus): UpdatePresentation {
  const subject = status.version ? `Mireva ${status.version}` : "The update";
  switch (status.state) {
    case "checking":
      return { message: "Checking for updates\u2026", action: "none", busy: true };
    case "upToDate":
      return { message: "Mireva is up to date.", action: "check", busy: false };
    case "downloading":
      return { message: `Downloading ${subject}\u2026`, action: "none", busy: true };
    case "ready":
      return { message: `${subject} is ready to install.`, action: "install", busy: false };
    case "installing":
      return { message: "Installing the update\u2026", action: "none", busy: true };
    case "failed":
      return { message: "Could not check for updates.", action: "check", busy: false };
    default:
      return { message: null, action: "check", busy: false };
  }
}

const buttonSx = { minHeight: 30, height: 30, borderRadius: "7px", textTransform: "none", fontSize: 13, px: "14px" } as const;
const placeholderBar = { bgcolor: "rgba(255, 255, 255, 0.1)", borderRadius: "3px" } as const;

function UpdateArea({
  info,
  error,
  onCheck,
  onInstall,
}: {
  info: AboutInfo | null;
  error: string | null;
  onCheck: () => void;
  onInstall: () => void;
}) {
  const presentation = info?.updatesEnabled ? updatePresentation(info.update) : null;
  return (
    <Box sx={{ mt: "18px", minHeight: 64, display: "flex", flexDirection: "column", alignItems: "center", gap: "10px" }}>
      {info && !info.updatesEnabled && (
        <Typography sx={{ fontSize: 12, color: desktopTokens.text.muted, maxWidth: 230, fontFamily: "inherit" }}>
          {UPDATES_DISABLED_TEXT}
        </Typography>
      )}
      {presentation?.message && (
        <Typography role="status" aria-live="polite" sx={{ fontSize: 12, color: desktopTokens.text.secondary, fontFamily: "inherit" }}>
          {presentation.message}
        </Typography>
      )}
      {presentation?.busy && (
        <Box
          aria-hidden="true"
          data-testid="update-progress"
          sx={{
            ...placeholderBar,
            width: 84,
            height: 6,
            animation: "mireva-about-pulse 1.4s ease-in-out infinite",
            "@keyframes mireva-about-pulse": { "0%, 100%": { opacity: 1 }, "50%": { opacity: 0.4 } },
            "@media (prefers-reduced-motion: reduce)": { animation: "none" },
          }}
        />
      )}
      {presentation?.action === "install" && (
        <PrimaryButton onClick={onInstall} sx={buttonSx}>
          Restart to Update
        </PrimaryButton>
      )}
      {presentation?.action === "check" && (
        <SecondaryButton onClick={onCheck} sx={buttonSx}>
          {info?.update.state === "failed" ? "Try Again" : "Check for Updates"}
        </SecondaryButton>
      )}
      {error && (
        <Typography role="alert" sx={{ fontSize: 12, color: desktopTokens.error, maxWidth: 240, fontFamily: "inherit" }}>
          {error}
        </Typography>
      )}
    </Box>
  );
}

export function AboutWindow() {
  const [info, setInfo] = useState<AboutInfo | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let mounted = true;
    let stopListening: (() => void) | null = null;
    invokeNative("about_info").then(
      (answer) => {
        if (!mounted) return;
        if (isAboutInfo(answer)) setInfo(answer);
        else setError(ABOUT_INFO_INVALID_TEXT);
      },
      (rejection: unknown) => {
        if (mounted) setError(errorTextOf(rejection));
      },
    );
    listenNative(
      "desktop-update-status",
      (payload) => {
        if (!mounted || !isUpdateStatus(payload)) return;
        // An event before the information arrived has nothing to update.
        setInfo((current) => (current ? { ...current, update: payload } : current));
      },
      "about",
    ).then(
      (stop) => {
        if (mounted) stopListening = stop;
        else stop();
      },
      () => {},
    );
    return () => {
      mounted = false;
      stopListening?.();
    };
  }, []);

  const run = useCallback((command: "check_for_updates" | "install_update") => {
    setError(null);
    invokeNative(command).catch((rejection: unknown) => setError(errorTextOf(rejection)));
  }, []);

  return (
    <Box
      component="main"
      aria-label="About Mireva"
      sx={{
        minHeight: "100vh",
        boxSizing: "border-box",
        p: "24px",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: "6px",
        bgcolor: "#1c1c1e",
        color: desktopTokens.text.primary,
        textAlign: "center",
        fontFamily: FONT_FAMILY,
      }}
    >
      <Box
        component="img"
        src="/images/mark-glow.png"
        alt="Mireva"
        draggable={false}
        sx={{ width: 72, height: 72, borderRadius: "16px", mb: "10px", mt: "auto" }}
      />
      <Typography component="h1" sx={{ fontSize: 17, fontWeight: 600, letterSpacing: "-0.2px", fontFamily: "inherit" }}>
        {info?.name ?? "Mireva"}
      </Typography>
      {info ? (
        <Typography sx={{ fontSize: 12, color: desktopTokens.text.secondary, fontFamily: "inherit" }}>
          {`Version ${info.version}${info.build ? ` (${info.build})` : ""}`}
        </Typography>
      ) : (
        <Box data-testid="version-placeholder" sx={{ ...placeholderBar, width: 120, height: 14, borderRadius: "7px" }} />
      )}
      <UpdateArea
        info={info}
        error={error}
        onCheck={() => run("check_for_updates")}
        onInstall={() => run("install_update")}
      />
      <Typography sx={{ mt: "auto", fontSize: 11, color: desktopTokens.text.muted, fontFamily: "inherit" }}>
        {`\u00a9 ${new Date().getFullYear()} ${PUBLISHER}`}
      </Typography>
    </Box>
  );
}
