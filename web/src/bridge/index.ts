export {
  ACCOUNT_CHANGED_TEXT,
  DesktopApiBridge,
  desktopApiBridge,
  type ApiResponse,
  type AssetResponse,
  type HostedWindow,
} from "./DesktopApiBridge";
export { installDesktopFetch } from "./desktopFetch";
export { DesktopApiError, fetchJson } from "./fetchJson";
export { installLinkInterceptor } from "./linkInterceptor";
