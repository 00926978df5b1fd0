import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";

/** A module's source text, by its path relative to the folder being read. */
export type SourceTree = Map<string, string>;

// `import … from "x"`, `export … from "x"`, `import "x"` and `import("x")`; type-only imports count too, since a
// cycle of types still ties the two modules' meaning together.
const specifierPattern = /(?:\bfrom\s*|\bimport\s*\(?\s*)["']([^"']+)["']/g;
const extensions = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"];

/** Every .ts and .tsx file under `root` except tests, by relative path. */
export function readSourceTree(root: string): SourceTree {
  const tree: SourceTree = new Map();
  for (const name of readdirSync(root, { recursive: true, encoding: "utf8" })) {
    if (!/\.tsx?$/.test(name) || /\.test\.tsx?$/.test(name) || name.endsWith(".d.ts")) continue;
    const path = join(root, name);
    if (statSync(path).isFile()) tree.set(name.split("\\").join("/"), readFileSync(path, "utf8"));
  }
  return tree;
}

/** The modules of the tree that `file` imports with relative specifiers (packages are left out). */
export function localImports(tree: SourceTree, file: string): string[] {
  const found = new Set<string>();
  for (const match of tree.get(file)!.matchAll(specifierPattern)) {
    const specifier = match[1]!;
    if (!specifier.startsWith(".")) continue;
    const base = join(dirname(file), specifier).split("\\").join("/");
    const target = extensions.map((ending) => base + ending).find((candidate) => tree.has(candidate));
    if (target !== undefined) found.add(target);
  }
  return [...found];
}

/**
 * The import cycles of the tree, each as the modules around it with the first repeated at the end, one cycle
 * per strongly connected group of modules (enough to name every tangle; breaking one edge may leave others).
 */
export function importCycles(tree: SourceTree): string[][] {
  return cyclesOf(new Map([...tree.keys()].map((file) => [file, localImports(tree, file)])));
}

/**
 * The same between folders: a folder imports another when one of its modules imports one of the other's. A
 * folder and the folders inside it are left out of each other's edges: an index gathering its sub-folders is
 * how a folder is laid out, not a tangle.
 */
export function folderImportCycles(tree: SourceTree): string[][] {
  const edges = new Map<string, string[]>();
  for (const file of tree.keys()) {
    const from = dirname(file);
    const targets = new Set(edges.get(from) ?? []);
    for (const target of localImports(tree, file)) {
      const to = dirname(target);
      if (!nested(from, to) && !nested(to, from)) targets.add(to);
    }
    edges.set(from, [...targets]);
  }
  return cyclesOf(edges);
}

/** True when `inner` is `outer` or lies inside it. */
function nested(inner: string, outer: string): boolean {
  return outer === "." || inner === outer || inner.startsWith(`${outer}/`);
}

function cyclesOf(edges: Map<string, string[]>): string[][] {
  const cycles: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const visit = (file: string): void => {
    state.set(file, "open");
    stack.push(file);
    for (const next of edges.get(file) ?? []) {
      if (state.get(next) === "open") cycles.push([...stack.slice(stack.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(file, "done");
  };
  for (const file of [...edges.keys()].sort()) if (!state.has(file)) visit(file);
  return cycles;
}

/** The folder of the page's sources. */
export const pageSources = resolve(import.meta.dirname, "../src");
