import { isJsonObject } from "../kit/json";
import type { DeploymentSummary, DesktopConfig } from "../native/commands";

export type { DeploymentSummary, DesktopConfig };

const isText = (value: unknown): value is string => typeof value === "string";

function deploymentOf(value: unknown): DeploymentSummary | null {
  if (!isJsonObject(value)) return null;
  const item = value;
  if (!isText(item.key) || !isText(item.name) || !isText(item.host)) return null;
  return {
    key: item.key,
    name: item.name,
    host: item.host,
    url: isText(item.url) ? item.url : "",
    builtIn: item.builtIn === true,
    selected: item.selected === true,
  };
}

/**
 * Reads a `desktop_config` answer. Missing or malformed fields fall back to what is safest to show (no
 * deployments, no adding, the Dock launcher) rather than letting one odd field break the page.
 */
export function desktopConfigOf(value: unknown): DesktopConfig {
  const config = isJsonObject(value) ? value : {};
  const deployments = Array.isArray(config.deployments)
    ? config.deployments.map(deploymentOf).filter((item): item is DeploymentSummary => item !== null)
    : [];
  return {
    apiBaseUrl: isText(config.apiBaseUrl) ? config.apiBaseUrl : "",
    nativeLauncher: config.nativeLauncher === true,
    canAddDeployments: config.canAddDeployments === true,
    deployments,
  };
}
