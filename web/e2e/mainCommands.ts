import type { CommandTable } from "./harness";

/**
 * What the core answers the main page when nobody is signed in: the main page asks for the account and the
 * configuration at once and then puts the native launcher in its account layout.
 */
export const SIGNED_OUT_MAIN: CommandTable = Object.freeze({
  auth_status: { result: null },
  desktop_config: {
    result: { apiBaseUrl: "https://app.mireva.test/", nativeLauncher: false, canAddDeployments: false, deployments: [] },
  },
  set_launcher_mode: { result: null },
  launcher_ready: { result: null },
});
