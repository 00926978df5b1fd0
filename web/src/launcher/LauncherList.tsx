import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import IconButton from "@mui/material/IconButton";
import InputBase from "@mui/material/InputBase";
import Skeleton from "@mui/material/Skeleton";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { forwardRef, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { LetterAvatar } from "../kit/components/LetterAvatar";
import { initialsOf } from "../kit/identity";
import { errorTextOf } from "../native/native";
import { MAX_OTHER_ITEMS, type CatalogueItem } from "./catalogue";
import { useCatalogue } from "./NativeLauncherBridge";

export const SEARCH_SETTLE_MS = 200;
export const MAX_SEARCH_LENGTH = 200;
export const NOT_BUILT_REASON = "Preview not built";
export const STARRED_ONLY_TEXT = "Showing starred Fennelwicks only. Workspace search needs the server update.";

export interface LauncherRow extends CatalogueItem {
  starred: boolean;
}

export interface LauncherListProps {
  sessionEpoch: number;
  busy: boolean;
  /** Opens one item; rejects with the text to show. */
  onOpen: (item: LauncherRow) => Promise<void>;
}

function emptyText(starredView: boolean, searching: boolean): string {
  if (searching) return starredView ? "No starred Fennelwicks match your search." : "No Fennelwicks match your search.";
  return starredView ? "No starred Fennelwicks in this workspace yet." : "No Fennelwicks in this workspace yet.";
}

/** The launcher list inside the dock's panel: search, filter, keyboard selection and opening. */
export const LauncherList = forwardRef<HTMLInputElement, LauncherListProps>(function LauncherList({ sessionEpoch, busy, onOpen }, searchRef) {
  const [typed, setTyped] = useState("");
  const [settled, setSettled] = useState("");
  const [filter, setFilter] = useState<"all" | "starred">("all");
  const [remembered, setRemembered] = useState<string | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const localSearch = useRef<HTMLInputElement | null>(null);
  const catalogue = useCatalogue(settled, sessionEpoch);

  // Only a changed search starts the selection again from the top: a pause with the search as it was (the list
  // just shown, or a text typed and taken back) leaves the row the arrow keys reached.
  useEffect(() => {
    const next = typed.trim();
    if (next === settled) return undefined;
    const timer = window.setTimeout(() => {
      setSettled(next);
      setRemembered(null);
    }, SEARCH_SETTLE_MS);
    return () => window.clearTimeout(timer);
  }, [typed, settled]);

  const unsettled = typed.trim() !== settled;
  const data = catalogue.data;
  const starredView = filter === "starred" || !!data?.starredOnly;
  const rows = useMemo<LauncherRow[]>(() => {
    if (!data) return [];
    const seen = new Set<string>();
    const out: LauncherRow[] = [];
    for (const item of data.starred) {
      if (seen.has(item.id)) continue;
      seen.add(item.id);
      out.push({ ...item, starred: true });
    }
    if (filter === "all") {
      let others = 0;
      for (const item of data.fennelwicks) {
        if (others >= MAX_OTHER_ITEMS || seen.has(item.id)) continue;
        seen.add(item.id);
        out.push({ ...item, starred: false });
        others += 1;
      }
    }
    return out;
  }, [data, filter]);
  const selectable = rows.filter((row) => row.launchable === true);
  const selected = selectable.find((row) => row.id === remembered) ?? selectable[0] ?? null;

  const open = async (row: LauncherRow) => {
    if (opening || busy || row.launchable !== true) return;
    setOpening(row.id);
    setError(null);
    try {
      await onOpen(row);
    } catch (failure) {
      setError(errorTextOf(failure));
      localSearch.current?.focus();
    } finally {
      setOpening(null);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.nativeEvent.isComposing || busy || opening || unsettled || catalogue.error || !selected) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const at = selectable.indexOf(selected);
      const step = event.key === "ArrowDown" ? 1 : selectable.length - 1;
      setRemembered(selectable[(at + step) % selectable.length].id);
    } else if (event.key === "Enter") {
      event.preventDefault();
      void open(selected);
    }
  };

  const loadingView = catalogue.isLoading || unsettled;
  return (
    <Box onKeyDown={onKeyDown} sx={{ display: "flex", flexDirection: "column", gap: 1, minHeight: 0, flex: 1 }}>
      <Box sx={{ display: "flex", gap: 1, alignItems: "center" }}>
        <InputBase
          inputRef={(node: HTMLInputElement | null) => {
            localSearch.current = node;
            if (typeof searchRef === "function") searchRef(node);
            else if (searchRef) searchRef.current = node;
          }}
          value={typed}
          onChange={(event) => setTyped(event.target.value.slice(0, MAX_SEARCH_LENGTH))}
          placeholder={"Search Fennelwicks\u2026"}
          inputProps={{ maxLength: MAX_SEARCH_LENGTH, "aria-label": "Search Fennelwicks" }}
          sx={{ flex: 1, px: 1, py: 0.5, borderRadius: 1, border: "1px solid", borderColor: "divider", fontSize: 13 }}
        />
        <Tooltip title="Refresh Fennelwicks">
          <IconButton aria-label="Refresh Fennelwicks" size="small" onClick={() => void catalogue.mutate().catch(() => undefined)}>
            {"\u21bb"}
          </IconButton>
        </Tooltip>
      </Box>
      <ToggleButtonGroup size="small" exclusive value={filter} onChange={(_event, value) => value && setFilter(value)}>
        <ToggleButton value="all">All</ToggleButton>
        <ToggleButton value="starred">Starred</ToggleButton>
      </ToggleButtonGroup>
      {error && (
        <Alert severity="error" onClose={() => setError(null)} sx={{ fontSize: 12 }}>
          {error}
        </Alert>
      )}
      {data?.starredOnly && <Typography sx={{ fontSize: 12 }}>{STARRED_ONLY_TEXT}</Typography>}
      <Box role="listbox" aria-label="Fennelwicks" sx={{ overflowY: "auto", flex: 1, minHeight: 0 }}>
        {loadingView ? (
          Array.from({ length: 5 }, (_, i) => <Skeleton key={i} height={44} data-testid="row-placeholder" />)
        ) : catalogue.error ? (
          <Box sx={{ p: 1 }}>
            <Typography sx={{ fontSize: 13 }}>{errorTextOf(catalogue.error)}</Typography>
            <Button size="small" onClick={() => void catalogue.mutate().catch(() => undefined)}>
              Retry
            </Button>
          </Box>
        ) : rows.length === 0 ? (
          <Typography sx={{ p: 1, fontSize: 13 }}>{emptyText(starredView, settled !== "")}</Typography>
        ) : (
          rows.map((row, index) => {
            const showCaption =
              filter === "all" && !data?.starredOnly && (index === 0 || rows[index - 1].starred !== row.starred);
            const reason = row.launchable === true ? null : (row.unavailableReason ?? NOT_BUILT_REASON);
            return (
              <Box key={row.id}>
                {showCaption && (
                  <Typography sx={{ fontSize: 11, textTransform: "uppercase", mt: 1 }}>{row.starred ? "Starred" : "All Fennelwicks"}</Typography>
                )}
                <Box
                  role="option"
                  aria-selected={selected?.id === row.id}
                  aria-disabled={row.launchable !== true}
                  title={reason ?? undefined}
                  onMouseMove={() => row.launchable === true && setRemembered(row.id)}
                  onClick={() => void open(row)}
                  sx={{
                    display: "flex",
                    alignItems: "center",
                    gap: 1,
                    p: 0.75,
                    borderRadius: 1,
                    cursor: row.launchable === true ? "pointer" : "default",
                    opacity: row.launchable === true ? 1 : 0.6,
                    background: selected?.id === row.id ? "rgba(255,255,255,0.08)" : "transparent",
                  }}
                >
                  {opening === row.id ? <Skeleton variant="circular" width={28} height={28} /> : <LetterAvatar>{initialsOf(row.name)}</LetterAvatar>}
                  <Box sx={{ minWidth: 0, flex: 1 }}>
                    <Typography noWrap sx={{ fontSize: 13, fontWeight: 600 }}>
                      {row.name}
                    </Typography>
                    <Typography noWrap sx={{ fontSize: 11.5, opacity: 0.75 }}>
                      {reason ?? row.description ?? ""}
                    </Typography>
                  </Box>
                  {row.starred && <span aria-label="Starred">{"\u2605"}</span>}
                  {selected?.id === row.id && <span aria-hidden>{"\u21a9"}</span>}
                </Box>
              </Box>
            );
          })
        )}
      </Box>
      <Box sx={{ display: "flex", gap: 1.5, fontSize: 11, opacity: 0.7, flexWrap: "wrap" }}>
        <span>Each Fennelwick opens in its own window</span>
        <span>{"\u2191\u2193"} Navigate</span>
        <span>{"\u21a9"} Open</span>
      </Box>
    </Box>
  );
});
