import { isJsonObject } from "./json";

/** The signed-in profile as the core reports it, with the session epoch the page echoes back. */
export interface DesktopProfile {
  id: string;
  workspaceId: string;
  email: string;
  desktopEpoch: number;
  fullName?: string;
  username?: string;
  avatarUrl?: string;
  timezone?: string;
  workspaceName?: string;
  defaultSubagentId?: string;
  defaultSubagentLabel?: string;
  isWorkspaceAdmin?: boolean;
}

const isFilledText = (value: unknown): value is string => typeof value === "string" && value.length > 0;

/** Pages accept a profile only when this holds; anything else counts as signed out. */
export function isDesktopProfile(value: unknown): value is DesktopProfile {
  if (!isJsonObject(value)) return false;
  const profile = value;
  return (
    isFilledText(profile.id) &&
    isFilledText(profile.workspaceId) &&
    typeof profile.email === "string" &&
    typeof profile.desktopEpoch === "number" &&
    Number.isSafeInteger(profile.desktopEpoch) &&
    profile.desktopEpoch >= 0
  );
}
