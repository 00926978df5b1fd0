import { defineConfig } from "vitest/config";

// Unit tests of the web interface in jsdom. Page tests in a real browser have their own configuration
// (vitest.pages.config.ts) and run against the built dist/.
export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "tooling/**/*.test.ts"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // The suite shares the machine with the native test suites in CI; rendering MUI under jsdom can then take
    // several seconds for one test.
    testTimeout: 30_000,
    unstubGlobals: true,
  },
});
