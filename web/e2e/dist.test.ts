// @vitest-environment jsdom
// The build output is what the core embeds and asks for by name, so its shape is checked here.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { DEFAULT_DIST } from "./serve.mjs";

const read = (path: string) => readFileSync(join(DEFAULT_DIST, path), "utf8");

function filesBelow(dir: string, prefix = ""): string[] {
  return readdirSync(dir).flatMap((name) =>
    statSync(join(dir, name)).isDirectory() ? filesBelow(join(dir, name), `${prefix}${name}/`) : [`${prefix}${name}`],
  );
}

describe("the web build in dist/", () => {
  it("holds the fixed names, the lazily loaded views with content hashes, and nothing else", () => {
    // Code the on-demand views share between them goes into chunks of its own, hashed like the views.
    const isSharedChunk = (file: string) => /^[A-Za-z]+-[\w-]+\.js$/.test(file) && !/^(AboutWindow|AgentWindowApp)-/.test(file);
    const files = filesBelow(DEFAULT_DIST).filter((file) => !isSharedChunk(file)).sort();
    expect(files).toEqual([
      expect.stringMatching(/^AboutWindow-[\w-]+\.js$/),
      expect.stringMatching(/^AgentWindowApp-[\w-]+\.js$/),
      "guest.js",
      "images/mark-glow.png",
      "index.html",
      "main.css",
      "main.js",
    ]);
    const png = readFileSync(join(DEFAULT_DIST, "images/mark-glow.png"));
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  });

  it("has the shell page exactly: three meta tags, the title, the style sheet, the root and the entry script", () => {
    const html = read("index.html");
    expect(html.startsWith("<!DOCTYPE html>")).toBe(true);
    const document = new DOMParser().parseFromString(html, "text/html");
    expect(document.documentElement.lang).toBe("en");
    const head = [...document.head.children].map((e) => e.outerHTML);
    expect(head).toEqual([
      `<meta charset="UTF-8">`,
      `<meta name="viewport" content="width=device-width, initial-scale=1.0">`,
      `<meta name="color-scheme" content="dark">`,
      `<title>Mireva Desktop</title>`,
      `<link rel="stylesheet" href="/main.css">`,
    ]);
    const body = [...document.body.children].map((e) => e.outerHTML);
    expect(body).toEqual([`<div id="root"></div>`, `<script type="module" src="/main.js"></script>`]);
  });

  it("has the base style sheet's rules exactly", () => {
    const rules = read("main.css")
      .replace(/\s+/g, " ")
      .split("}")
      .map((rule) => rule.trim())
      .filter(Boolean);
    expect(rules).toEqual([
      ':root { color-scheme: dark; font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif;',
      "html, body, #root { margin: 0; width: 100%; height: 100%; min-height: 100%; background: #050807;",
      "body { overflow: hidden;",
      "* { box-sizing: border-box;",
      "button, input, textarea { font: inherit;",
      "::selection { background: #10b9814d;",
    ]);
  });

  it("loads the views on demand from the entry, by relative import", () => {
    const main = read("main.js");
    for (const view of filesBelow(DEFAULT_DIST).filter((f) => /^(AboutWindow|AgentWindowApp)-/.test(f))) {
      expect(main).toMatch(new RegExp(`import\\([\`"']\\./${view.replace(".", "\\.")}[\`"']\\)`));
    }
  });
});
