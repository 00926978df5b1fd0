export { ACCOUNT_CHANGED_TEXT, DesktopApiBridge, desktopApiBridge } from "./DesktopApiBridge";
export type { ApiResponse, AssetResponse, HostedWindow } from "../native/commands";
export { installDesktopFetch } from "./desktopFetch";
export { DesktopApiError, fetchJson } from "./fetchJson";
export { installLinkInterceptor } from "./linkInterceptor";
