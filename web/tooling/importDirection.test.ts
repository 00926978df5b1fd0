import { resolve } from "node:path";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const webRoot = resolve(import.meta.dirname, "..");
const eslint = new ESLint({ cwd: webRoot });

/** The import-direction messages ESLint gives for `code` placed at `file` (relative to web/). */
async function importRefusals(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(`${code}\n`, { filePath: resolve(webRoot, file) });
  return result!.messages.filter((message) => message.ruleId === "no-restricted-imports").map((m) => m.message);
}

describe("the import direction between the page's folders", () => {
  const cases: Array<[file: string, code: string, refused: boolean]> = [
    // Downward imports are what every folder does.
    ["src/kit/sx.ts", 'import { desktopTokens } from "./tokens";', false],
    ["src/chat/ui/Composer.tsx", 'import { fetchJson } from "../../bridge/fetchJson";', false],
    ["src/launcher/DockLauncher.tsx", 'import { AccountMenuSync } from "../account/AccountMenuSync";', false],
    ["src/views/DesktopApp.tsx", 'import { desktopTokens } from "../kit";', false],
    ["src/shell/DesktopShellView.tsx", 'import { DesktopApp } from "../views/DesktopApp";', false],
    ["src/main.tsx", 'import { startDesktop } from "./shell/startDesktop";', false],
    ["src/bridge/urls.test.ts", 'import { installFakeCore } from "../test/fakeCore";', false],
    // The command contract names the kit's profile; the guest page types its calls by the contract.
    ["src/native/commands.ts", 'import type { DesktopProfile } from "../kit/profile";', false],
    ["src/guest/guest.ts", 'import type { NativeInvoke } from "../native/commands";', false],
    // A name that merely begins like a folder is not that folder.
    ["src/kit/sx.ts", 'import { x } from "../nativeish/x";', false],
    // Upward: the kit stays at the bottom, views never reach the shell, nothing below mounts a view.
    ["src/kit/sx.ts", 'import { invokeNative } from "../native/native";', true],
    ["src/kit/index.ts", 'export { DesktopShellView } from "../shell/DesktopShellView";', true],
    ["src/kit/components/buttons.tsx", 'import type { DesktopApp } from "../../views/DesktopApp";', true],
    ["src/views/AboutWindow.tsx", 'import { DesktopShellView } from "../shell/DesktopShellView";', true],
    ["src/launcher/NativeLauncherBridge.tsx", 'import { DesktopApp } from "../views";', true],
    ["src/chat/ui/Composer.tsx", 'import { loadCatalogue } from "../../launcher/catalogue";', true],
    ["src/bridge/fetchJson.ts", 'import { AccountMenuSync } from "../account/AccountMenuSync";', true],
    ["src/guest/guest.ts", 'import { desktopApiBridge } from "../bridge/DesktopApiBridge";', true],
    // Shipped code never imports the test fakes.
    ["src/bridge/urls.ts", 'import { installFakeCore } from "../test/fakeCore";', true],
  ];

  it.each(cases)("%s: %s (refused: %s)", async (file, code, refused) => {
    const messages = await importRefusals(file, code);
    expect(messages).toHaveLength(refused ? 1 : 0);
  });

  it("names what the importing folder may import", async () => {
    expect(await importRefusals("src/chat/format.ts", 'import { DesktopApp } from "../views/DesktopApp";')).toEqual([
      "'../views/DesktopApp' import is restricted from being used by a pattern. chat/ may import, of the page's other folders, only kit, native, bridge.",
    ]);
  });
});
