import { useEffect, useRef, useState } from "react";
import useSWR from "swr";
import { fetchJson } from "../bridge/fetchJson";
import type { DesktopProfile } from "../kit/profile";
import type { AccountMenuUpdate } from "../native/commands";
import { errorTextOf, invokeNative, listenNative } from "../native/native";
import { isJsonObject } from "../kit/json";

export const ADMIN_ERROR_TEXT = "Could not open Fennelwick Admin in your browser. Please try again.";
export const WORKSPACE_CHOICES_FAILED_PREFIX = "Could not load workspace choices: ";
export const CURRENT_WORKSPACE_FALLBACK_NAME = "Current workspace";
export const WORKSPACES_PATH = "/api/workspace";

interface WorkspaceChoice {
  id: string;
  name: string;
}

export interface AccountMenuSyncProps {
  profile: DesktopProfile;
  busy: boolean;
  onSwitchWorkspace: (workspaceId: string) => void;
  onSignOut: () => void;
  onError: (text: string) => void;
}

let lastRevision = Date.now() * 1000;

/** The account menu's revision: strictly increasing, and never behind the clock in microseconds. */
export function nextAccountMenuRevision(): number {
  lastRevision = Math.max(lastRevision + 1, Date.now() * 1000);
  return lastRevision;
}

/** The entries of the workspace list that carry an id and a name; anything else is not a choice. */
function choicesOf(value: unknown): WorkspaceChoice[] {
  if (!Array.isArray(value)) return [];
  const choices: WorkspaceChoice[] = [];
  for (const entry of value) {
    const record = isJsonObject(entry) ? entry : {};
    if (typeof record.id === "string" && typeof record.name === "string") choices.push({ id: record.id, name: record.name });
  }
  return choices;
}

const syncMenu = (update: AccountMenuUpdate) => invokeNative("sync_account_menu", { update });

/**
 * Keeps the application menu's account section in step with the page: pushes the account's workspaces and
 * whether the section may be used, and carries out the menu's Log Out and workspace choices. Renders nothing.
 */
export function AccountMenuSync({ profile, busy, onSwitchWorkspace, onSignOut, onError }: AccountMenuSyncProps) {
  const epoch = profile.desktopEpoch;
  const workspaceId = profile.workspaceId;
  const workspaceName = profile.workspaceName ?? "";
  const { data, error, isLoading } = useSWR<unknown>(WORKSPACES_PATH, fetchJson, {
    shouldRetryOnError: false,
    revalidateOnFocus: true,
  });
  const [listening, setListening] = useState<string | null>(null);

  // What the event handler reads at the time of the event, not at the time it started listening.
  const current = useRef({ busy, data, onSwitchWorkspace, onSignOut, onError });
  current.current = { busy, data, onSwitchWorkspace, onSignOut, onError };
  // A menu action under way: "started" until busy is seen, then "busy" until busy is false again.
  const action = useRef<"started" | "busy" | null>(null);
  useEffect(() => {
    if (busy && action.current === "started") action.current = "busy";
    else if (!busy && action.current === "busy") action.current = null;
  }, [busy]);

  useEffect(() => {
    if (error) onError(WORKSPACE_CHOICES_FAILED_PREFIX + errorTextOf(error));
    // Only a new failure is reported, not a new callback.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [error]);

  const key = `${epoch}:${workspaceId}`;
  useEffect(() => {
    let gone = false;
    let stop: (() => void) | null = null;
    listenNative("mireva-account-menu", (payload) => {
      if (gone || payload?.sessionEpoch !== epoch) return;
      const now = current.current;
      if (payload.action === "admin-error") {
        now.onError(ADMIN_ERROR_TEXT);
        return;
      }
      if (now.busy || action.current !== null) return;
      if (payload.action === "logout") {
        action.current = "started";
        now.onSignOut();
      } else if (payload.action === "switch-workspace") {
        const target = payload.workspaceId;
        if (typeof target !== "string" || target === workspaceId) return;
        if (!choicesOf(now.data).some((choice) => choice.id === target)) return;
        action.current = "started";
        now.onSwitchWorkspace(target);
      }
    }).then(
      (unlisten) => {
        if (gone) {
          unlisten();
          return;
        }
        stop = unlisten;
        setListening(key);
      },
      (failure) => {
        if (!gone) current.current.onError(errorTextOf(failure));
      },
    );
    return () => {
      gone = true;
      stop?.();
      setListening(null);
      // The section of the session being left is disabled until the page pushes again.
      syncMenu({
        sessionEpoch: epoch,
        revision: nextAccountMenuRevision(),
        currentWorkspaceId: workspaceId,
        workspaces: [],
        enabled: false,
      }).catch(() => {});
    };
  }, [key, epoch, workspaceId]);

  const loaded = !isLoading && !error && data !== undefined;
  useEffect(() => {
    if (listening !== key) return;
    let workspaces: WorkspaceChoice[] = [];
    if (loaded) {
      workspaces = choicesOf(data);
      if (!workspaces.some((choice) => choice.id === workspaceId)) {
        workspaces = [{ id: workspaceId, name: workspaceName || CURRENT_WORKSPACE_FALLBACK_NAME }, ...workspaces];
      }
    }
    syncMenu({
      sessionEpoch: epoch,
      revision: nextAccountMenuRevision(),
      currentWorkspaceId: workspaceId,
      workspaces,
      enabled: !busy,
    }).catch((failure) => current.current.onError(errorTextOf(failure)));
  }, [listening, key, epoch, workspaceId, workspaceName, busy, data, error, isLoading, loaded]);

  return null;
}
