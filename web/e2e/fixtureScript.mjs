// Builds a page script for the page tests and benchmarks from a fixture module, in memory, so nothing of it
// reaches the shipped dist/. Serve the answer through `extraFiles` and load it with <script type="module" src>.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";

/**
 * @param {string} entry the fixture's absolute path
 * @param {string} fileName the built script's name
 * @returns {Promise<string>} the script, one self-contained ES module
 */
export async function buildFixtureScript(entry, fileName) {
  const scratch = mkdtempSync(join(tmpdir(), "mireva-fixture-script-"));
  try {
    const output = await build({
      configFile: false,
      logLevel: "silent",
      publicDir: false,
      build: {
        write: false,
        outDir: scratch,
        emptyOutDir: false,
        target: "es2022",
        modulePreload: false,
        rolldownOptions: {
          input: entry,
          output: { format: "es", entryFileNames: fileName, codeSplitting: false },
        },
      },
    });
    const chunks = (Array.isArray(output) ? output : [output]).flatMap((o) => ("output" in o ? o.output : []));
    const built = chunks.find((chunk) => chunk.fileName === fileName);
    if (!built || built.type !== "chunk") throw new Error(`${fileName} was not built.`);
    return built.code;
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}
