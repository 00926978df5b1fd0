import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import IconButton from "@mui/material/IconButton";
import Skeleton from "@mui/material/Skeleton";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { useCallback, useEffect, useRef, useState } from "react";
import { AccountMenuSync } from "../account/AccountMenuSync";
import { LetterAvatar } from "../kit/components/LetterAvatar";
import { initialsOf } from "../kit/identity";
import { errorTextOf, invokeNative } from "../native/native";
import type { LauncherProps } from "./launcherProps";
import { snapshotApps, type LauncherApp } from "./catalogue";
import { LauncherList, NOT_BUILT_REASON, type LauncherRow } from "./LauncherList";
import { useCatalogue } from "./NativeLauncherBridge";
import { nextRevision } from "../native/revision";

export const COLLAPSE_DELAY_MS = 250;
export const BAR_ITEMS = 8;
export const LOAD_FAILED_TEXT = "Could not load Fennelwicks. Open launcher to retry";

/**
 * The in-window launcher: a narrow bar at the left edge of the screen that opens into the launcher list.
 * The main window follows it between the collapsed and expanded layouts.
 */
export function DockLauncher({ profile, notice, busy, onSignOut, onSwitchWorkspace }: LauncherProps) {
  const epoch = profile.desktopEpoch;
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const [opened, setOpened] = useState(false);
  const [opening, setOpening] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const leaveTimer = useRef<number | null>(null);
  const dock = useRef<HTMLDivElement | null>(null);
  const search = useRef<HTMLInputElement | null>(null);
  const catalogue = useCatalogue("", epoch);

  const expanded = opened || hovered || focused || busy || opening !== null || error !== null || notice !== null;

  useEffect(() => {
    invokeNative("set_launcher_mode", { mode: expanded ? "expanded" : "collapsed", revision: nextRevision() }).catch((failure) =>
      setError(errorTextOf(failure)),
    );
  }, [expanded]);

  const collapse = useCallback(() => {
    setOpened(false);
    setHovered(false);
  }, []);

  useEffect(() => {
    const onBlur = () => {
      collapse();
      setFocused(false);
    };
    window.addEventListener("blur", onBlur);
    return () => window.removeEventListener("blur", onBlur);
  }, [collapse]);
  useEffect(() => () => {
    if (leaveTimer.current !== null) window.clearTimeout(leaveTimer.current);
  }, []);

  const openItem = useCallback(
    async (item: { id: string; name: string; launchable?: boolean }) => {
      if (item.launchable !== true || busy || opening) return;
      setOpening(item.id);
      setError(null);
      try {
        await invokeNative("open_fennelwick", { fennelwickId: item.id, sessionEpoch: epoch, title: item.name });
        collapse();
      } catch (failure) {
        setError(errorTextOf(failure));
      } finally {
        setOpening(null);
      }
    },
    [busy, opening, epoch, collapse],
  );

  const openFromList = useCallback(
    async (row: LauncherRow) => {
      setOpening(row.id);
      try {
        await invokeNative("open_fennelwick", { fennelwickId: row.id, sessionEpoch: epoch, title: row.name });
        collapse();
      } finally {
        setOpening(null);
      }
    },
    [epoch, collapse],
  );

  const barItems: LauncherApp[] = catalogue.data ? snapshotApps(catalogue.data).slice(0, BAR_ITEMS) : [];
  const focusSearch = () => {
    setOpened(true);
    window.setTimeout(() => search.current?.focus(), 0);
  };

  return (
    <Box
      ref={dock}
      tabIndex={-1}
      role="region"
      aria-label="Fennelwick dock"
      onMouseEnter={() => {
        if (leaveTimer.current !== null) window.clearTimeout(leaveTimer.current);
        setHovered(true);
      }}
      onMouseLeave={() => {
        leaveTimer.current = window.setTimeout(() => setHovered(false), COLLAPSE_DELAY_MS);
      }}
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
      }}
      onKeyDown={(event) => {
        if (event.key !== "Escape" || event.nativeEvent.isComposing) return;
        setError(null);
        notice?.onDismiss();
        collapse();
        setFocused(false);
        dock.current?.focus();
      }}
      sx={{ display: "flex", height: "100%", background: "#1c1c1e", outline: "none" }}
    >
      <AccountMenuSync profile={profile} busy={busy} onSwitchWorkspace={onSwitchWorkspace} onSignOut={onSignOut} onError={setError} />
      <Box sx={{ width: 74, flex: "none", display: "flex", flexDirection: "column", alignItems: "center", gap: 1, py: 1.5 }}>
        <IconButton aria-label="Expand Fennelwick dock" onClick={focusSearch}>
          <Box component="img" src="images/mark-glow.png" alt="" sx={{ width: 32, height: 32 }} />
        </IconButton>
        {catalogue.isLoading &&
          Array.from({ length: 4 }, (_, i) => <Skeleton key={i} variant="circular" width={36} height={36} data-testid="bar-placeholder" />)}
        {catalogue.error && (
          <IconButton aria-label={LOAD_FAILED_TEXT} title={LOAD_FAILED_TEXT} onClick={focusSearch}>
            !
          </IconButton>
        )}
        {barItems.map((item) => {
          const tip = item.launchable ? item.name : `${item.name} \u2014 ${item.unavailableReason ?? NOT_BUILT_REASON}`;
          return (
            <Tooltip key={item.id} title={tip} placement="right">
              <span>
                <IconButton
                  aria-label={`Open ${item.name}`}
                  disabled={busy || opening !== null || !item.launchable}
                  onClick={() => void openItem(item)}
                  sx={{ position: "relative", p: 0.5 }}
                >
                  {opening === item.id ? <Skeleton variant="circular" width={36} height={36} /> : <LetterAvatar>{initialsOf(item.name)}</LetterAvatar>}
                  {item.starred && (
                    <Box component="span" aria-hidden sx={{ position: "absolute", right: 0, bottom: 0, fontSize: 10 }}>
                      {"\u2605"}
                    </Box>
                  )}
                </IconButton>
              </span>
            </Tooltip>
          );
        })}
        <Box sx={{ flex: 1 }} />
        <IconButton aria-label="Search Fennelwicks" onClick={focusSearch}>
          {"\u2315"}
        </IconButton>
        <Typography sx={{ fontSize: 10, opacity: 0.7 }}>Mireva</Typography>
      </Box>
      {expanded && (
        <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: 1, p: 1.5 }}>
          <Box sx={{ display: "flex", alignItems: "center" }}>
            <Typography sx={{ fontWeight: 600, flex: 1 }}>Fennelwicks</Typography>
            <IconButton aria-label="Collapse Fennelwick dock" size="small" onClick={collapse}>
              {"\u2039"}
            </IconButton>
          </Box>
          <Typography sx={{ fontSize: 12, opacity: 0.75 }}>{profile.workspaceName || "Your workspace"}</Typography>
          {error && (
            <Alert severity="error" onClose={() => setError(null)} sx={{ fontSize: 12 }}>
              {error}
            </Alert>
          )}
          {notice && (
            <Alert severity={notice.severity} onClose={notice.onDismiss} sx={{ fontSize: 12 }}>
              {notice.message}
            </Alert>
          )}
          <LauncherList ref={search} sessionEpoch={epoch} busy={busy} onOpen={openFromList} />
        </Box>
      )}
    </Box>
  );
}
