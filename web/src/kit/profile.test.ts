import { describe, expect, it } from "vitest";
import { isDesktopProfile } from "./profile";

const profile = {
  id: "3f2a4c1e-8d7b-4b6a-9c5d-1e2f3a4b5c6d",
  workspaceId: "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d",
  email: "ada@example.com",
  desktopEpoch: 1,
};

describe("isDesktopProfile", () => {
  it.each([
    ["a complete profile", profile],
    ["an empty email", { ...profile, email: "" }],
    ["epoch 0", { ...profile, desktopEpoch: 0 }],
    ["the largest safe epoch", { ...profile, desktopEpoch: Number.MAX_SAFE_INTEGER }],
    ["extra profile keys", { ...profile, fullName: "Ada", isWorkspaceAdmin: true }],
  ])("accepts %s", (_case, value) => {
    expect(isDesktopProfile(value)).toBe(true);
  });

  it.each([
    ["null", null],
    ["a text", "profile"],
    ["an epoch of 1.5", { ...profile, desktopEpoch: 1.5 }],
    ["a negative epoch", { ...profile, desktopEpoch: -1 }],
    ["an epoch of 2^53", { ...profile, desktopEpoch: 2 ** 53 }],
    ["a numeric text epoch", { ...profile, desktopEpoch: "1" }],
    ["a NaN epoch", { ...profile, desktopEpoch: Number.NaN }],
    ["no epoch", { ...profile, desktopEpoch: undefined }],
    ["an empty id", { ...profile, id: "" }],
    ["an empty workspace id", { ...profile, workspaceId: "" }],
    ["a numeric id", { ...profile, id: 7 }],
    ["no email", { ...profile, email: undefined }],
    ["a null email", { ...profile, email: null }],
  ])("refuses %s", (_case, value) => {
    expect(isDesktopProfile(value)).toBe(false);
  });
});
