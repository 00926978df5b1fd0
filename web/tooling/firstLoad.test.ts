import { gzipSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { firstLoadSize, type ChunkInfo } from "./firstLoad";

function chunks(...list: Array<[string, string, string[]]>) {
  return new Map<string, ChunkInfo>(list.map(([fileName, code, imports]) => [fileName, { fileName, code, imports }]));
}

const gz = (code: string) => gzipSync(Buffer.from(code), { level: 9 }).length;

describe("firstLoadSize", () => {
  it("counts the entry and what it imports statically, transitively, once each", () => {
    const bundle = chunks(
      ["main.js", "import './vendor.js'; import('./AboutWindow-x.js')", ["vendor.js", "shared.js"]],
      ["vendor.js", "export const v = 'é'; import './shared.js'", ["shared.js"]],
      ["shared.js", "export const s = 1; import './main.js'", ["main.js"]],
      ["AboutWindow-x.js", "export const about = 1".repeat(50), ["shared.js"]],
    );
    const size = firstLoadSize(bundle, "main.js");
    const counted = ["main.js", "shared.js", "vendor.js"].map((f) => bundle.get(f)!.code);
    expect(size.files).toEqual(["main.js", "shared.js", "vendor.js"]);
    expect(size.bytes).toBe(counted.reduce((n, code) => n + Buffer.byteLength(code), 0));
    expect(size.gzipBytes).toBe(counted.reduce((n, code) => n + gz(code), 0));
  });

  it("fails loudly when the entry or an import is missing from the build", () => {
    expect(() => firstLoadSize(chunks(["main.js", "", ["gone.js"]]), "main.js")).toThrow("gone.js");
    expect(() => firstLoadSize(chunks(), "main.js")).toThrow("main.js");
  });
});
