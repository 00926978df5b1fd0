// Serves a web build (dist/) on 127.0.0.1 the way the desktop host serves the application origin: an
// exact-match file table, the same path fallbacks, and every HTML page sent with the application's content
// security policy, its script-src carrying the hash of every JavaScript file in the table.
//
//   node e2e/serve.mjs [--port N] [--dist DIR]     serve a build for a look in a browser
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

/** The application's policy, read from the same settings file the desktop build embeds.
 * @type {string} */
export const MAIN_POLICY = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "config", "app.json"), "utf8"),
).security.csp;

export const DEFAULT_DIST = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");

/** @type {Record<string, string>} */
const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

/** @param {string} path */
const contentTypeOf = (path) => CONTENT_TYPES[path.slice(path.lastIndexOf("."))] ?? "application/octet-stream";

/**
 * "'sha256-<base64>'" of a script's bytes, as script-src takes it.
 * @param {Uint8Array} bytes
 */
export function scriptHashSource(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

/**
 * Adds script hashes to script-src (after 'self'); every other directive stays as written.
 * @param {string} policy
 * @param {string[]} scriptHashes
 */
export function composePolicy(policy, scriptHashes) {
  return policy
    .split(";")
    .map((part) => part.trim())
    .filter(Boolean)
    .map((directive) => {
      const [name, ...sources] = directive.split(/\s+/);
      if (name !== "script-src" || scriptHashes.length === 0) return directive;
      const withSelf = sources.includes("'self'") ? sources : ["'self'", ...sources];
      return [name, ...withSelf, ...scriptHashes].join(" ");
    })
    .join("; ");
}

/**
 * Every file below `dir` keyed "/" + its relative path, like the embedded asset table.
 * @param {string} dir
 * @returns {Map<string, Buffer>}
 */
export function readFileTable(dir) {
  const table = new Map();
  /** @param {string} folder */
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) table.set(`/${relative(dir, path).split(sep).join("/")}`, readFileSync(path));
    }
  };
  walk(dir);
  return table;
}

/**
 * Percent-decodes a path as UTF-8; broken sequences become U+FFFD rather than failing.
 * @param {string} path
 */
function decodePath(path) {
  const bytes = [];
  for (let i = 0; i < path.length; i += 1) {
    const hex = path.slice(i + 1, i + 3);
    if (path[i] === "%" && /^[0-9a-fA-F]{2}$/.test(hex)) {
      bytes.push(Number.parseInt(hex, 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(path[i], "utf8"));
    }
  }
  return new TextDecoder().decode(Uint8Array.from(bytes));
}

/**
 * The table key a request path resolves to; every path ends at a page, at worst the shell page.
 * @param {Map<string, Uint8Array>} table
 * @param {string} rawPath
 * @returns {string | null}
 */
export function resolveRequestPath(table, rawPath) {
  let path = rawPath.endsWith("/") ? rawPath.slice(0, -1) : rawPath;
  path = decodePath(path);
  const name = path === "" ? "index.html" : path.slice(1);
  for (const candidate of [name, `${name}.html`, `${name}/index.html`, "index.html"]) {
    if (table.has(`/${candidate}`)) return `/${candidate}`;
  }
  return null;
}

/**
 * Starts the server. `extraFiles` ({"/path": text or bytes}) adds pages and scripts next to the build,
 * for tests that need a page of their own under the same policy.
 * @param {{ distDir?: string, extraFiles?: Record<string, string | Uint8Array>, port?: number }} [options]
 */
export async function startDistServer({ distDir = DEFAULT_DIST, extraFiles = {}, port = 0 } = {}) {
  const table = readFileTable(distDir);
  if (!table.has("/index.html")) throw new Error(`${distDir} holds no index.html: build the web interface first.`);
  for (const [path, body] of Object.entries(extraFiles)) table.set(path, Buffer.from(body));
  const scriptHashes = [...table].filter(([path]) => path.endsWith(".js")).map(([, bytes]) => scriptHashSource(bytes));
  const policy = composePolicy(MAIN_POLICY, scriptHashes);

  const server = createServer((request, response) => {
    if (request.method !== "GET" && request.method !== "HEAD") {
      response.writeHead(405).end();
      return;
    }
    const key = resolveRequestPath(table, new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    if (key === null) {
      response.writeHead(404).end();
      return;
    }
    /** @type {Record<string, string>} */
    const headers = { "Content-Type": contentTypeOf(key), "Cache-Control": "no-store" };
    if (key.endsWith(".html")) headers["Content-Security-Policy"] = policy;
    response.writeHead(200, headers);
    response.end(request.method === "HEAD" ? undefined : table.get(key));
  });
  await new Promise((/** @type {(v?: unknown) => void} */ resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  const { port: boundPort } = /** @type {import("node:net").AddressInfo} */ (server.address());
  return {
    origin: `http://127.0.0.1:${boundPort}`,
    policy,
    scriptHashes,
    /** @returns {Promise<void>} */
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  /** @param {string} name */
  const option = (name) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? process.argv[at + 1] : undefined;
  };
  const served = await startDistServer({ distDir: option("--dist") ?? DEFAULT_DIST, port: Number(option("--port") ?? 4173) });
  console.log(`Serving the web build at ${served.origin}/ (views: ?view=about, ?view=agent). Ctrl-C stops.`);
}
