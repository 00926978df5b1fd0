import { defineConfig } from "vitest/config";

// Page tests: the built dist/ in headless Chromium under the application's content security policy.
// They need a build (npm run build) and /usr/bin/chromium.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
