import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Unit tests of the web interface in jsdom. Page tests in a real browser have their own configuration
// (vitest.pages.config.ts) and run against the built dist/.
//
// Loading jsdom afresh for every file cost about four seconds a file, most of the suite's time; so the files
// of a worker share its jsdom, and src/test/setup.ts gives each file fresh page modules, an empty page and empty
// storage. A file that replaces modules (vi.mock) or reloads them itself (vi.resetModules) runs isolated: such
// files are found by what they call, not by a list.
const webRoot = fileURLToPath(new URL(".", import.meta.url));
const testFiles = ["src", "tooling"].flatMap((folder) =>
  readdirSync(`${webRoot}${folder}`, { recursive: true, encoding: "utf8" })
    .filter((name) => /\.test\.tsx?$/.test(name))
    .map((name) => `${folder}/${name}`),
);
const replacesModules = /\bvi\.(mock|doMock|resetModules|unmock|doUnmock)\(/;
const isolatedFiles = testFiles.filter((file) => replacesModules.test(readFileSync(`${webRoot}${file}`, "utf8")));

const common = {
  environment: "jsdom" as const,
  setupFiles: ["src/test/setup.ts"],
  restoreMocks: true,
  // The suite shares the machine with the native test suites in CI; rendering MUI under jsdom can then take
  // several seconds for one test.
  testTimeout: 30_000,
  unstubGlobals: true,
};
const sharedFiles = testFiles.filter((file) => !isolatedFiles.includes(file));

export default defineConfig({
  test: {
    projects: [
      { test: { ...common, name: "shared", isolate: false, include: sharedFiles } },
      { test: { ...common, name: "isolated", isolate: true, include: isolatedFiles } },
    ].filter((project) => project.test.include.length > 0),
  },
});
