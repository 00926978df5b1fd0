import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { firstLoadReport } from "./tooling/firstLoad.ts";

const repositoryRoot = fileURLToPath(new URL("..", import.meta.url));

// The core embeds dist/ as it is and asks for fixed names: index.html and main.css come verbatim from
// public/, the entry is main.js, and only the lazily loaded views and shared chunks carry content hashes.
// No HTML goes through Vite, so nothing (modulepreload links, inline scripts) is added to the page.
export default defineConfig({
  publicDir: "public",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "",
    target: "es2022",
    modulePreload: false,
    cssCodeSplit: false,
    sourcemap: false,
    rolldownOptions: {
      // MUI marks its modules "use client" for server rendering; a browser bundle has no use for it.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
      input: {
        main: fileURLToPath(new URL("src/main.tsx", import.meta.url)),
        // The hosted mini-app page's script, served by exact name; it imports nothing of the shell.
        guest: fileURLToPath(new URL("src/guest/guest.ts", import.meta.url)),
      },
      output: {
        entryFileNames: "[name].js",
        chunkFileNames: "[name]-[hash].js",
        assetFileNames: "[name]-[hash][extname]",
      },
    },
  },
  plugins: [firstLoadReport("main.js", `${repositoryRoot}bench/web-first-load.json`, 250_000)],
});
