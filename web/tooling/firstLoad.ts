import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { gzipSync } from "node:zlib";
import type { Plugin } from "vite";

/** What a build's output chunk looks like to this report: its file, code and static imports. */
export interface ChunkInfo {
  fileName: string;
  code: string;
  imports: readonly string[];
}

export interface FirstLoadSize {
  files: string[];
  bytes: number;
  gzipBytes: number;
}

/**
 * The JavaScript the page must fetch before its first render: the entry and every chunk it imports
 * statically, transitively. Chunks reached only through `import()` load later and are left out.
 * Files travel separately, so the gzip size is the sum of each file compressed on its own.
 */
export function firstLoadSize(chunks: ReadonlyMap<string, ChunkInfo>, entryFile: string): FirstLoadSize {
  const seen = new Set<string>();
  const pending = [entryFile];
  let bytes = 0;
  let gzipBytes = 0;
  while (pending.length > 0) {
    const fileName = pending.pop()!;
    if (seen.has(fileName)) continue;
    const chunk = chunks.get(fileName);
    if (!chunk) throw new Error(`The build has no chunk named ${fileName}.`);
    seen.add(fileName);
    const code = Buffer.from(chunk.code, "utf8");
    bytes += code.length;
    gzipBytes += gzipSync(code, { level: 9 }).length;
    pending.push(...chunk.imports);
  }
  return { files: [...seen].sort(), bytes, gzipBytes };
}

const kilobytes = (n: number) => `${(n / 1000).toFixed(1)} kB`;

/** Prints the first-load size of `entryFile` after each build and records it in `reportPath`. */
export function firstLoadReport(entryFile: string, reportPath: string, gzipTargetBytes: number): Plugin {
  return {
    name: "mireva-first-load-report",
    apply: "build",
    enforce: "post",
    // After writing, so the sizes are those of the files on disk, after every other plugin's last touch.
    writeBundle(_options, bundle) {
      const chunks = new Map<string, ChunkInfo>();
      for (const item of Object.values(bundle)) {
        if (item.type === "chunk") chunks.set(item.fileName, item);
      }
      const size = firstLoadSize(chunks, entryFile);
      mkdirSync(dirname(reportPath), { recursive: true });
      writeFileSync(reportPath, `${JSON.stringify({ bytes: size.bytes, gzipBytes: size.gzipBytes })}\n`);
      const line =
        `first load (${size.files.join(", ")}): ${kilobytes(size.bytes)}, ` +
        `gzip ${kilobytes(size.gzipBytes)} (target under ${kilobytes(gzipTargetBytes)} gzip)`;
      console.log(line);
      if (size.gzipBytes >= gzipTargetBytes) {
        this.warn(`The main page's first load is over its target: ${line}`);
      }
    },
  };
}
