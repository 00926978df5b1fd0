import { describe, expect, it } from "vitest";
import { folderImportCycles, importCycles, pageSources, readSourceTree, type SourceTree } from "./importCycles";

const tree = (files: Record<string, string>): SourceTree => new Map(Object.entries(files));

describe("import cycles", () => {
  it("finds none in the page's sources, between modules or between folders", () => {
    const sources = readSourceTree(pageSources);
    expect(importCycles(sources)).toEqual([]);
    expect(folderImportCycles(sources)).toEqual([]);
  });

  it.each<[name: string, files: Record<string, string>, cycles: string[][]]>([
    [
      "two modules importing each other, through an index and a type import",
      {
        "chat/history/list.ts": 'import { describe } from "../picker";',
        "chat/picker/index.ts": 'export * from "./models";',
        "chat/picker/models.ts": 'import type { Row } from "../history/list";\nimport { x } from "react";',
      },
      [["chat/history/list.ts", "chat/picker/index.ts", "chat/picker/models.ts", "chat/history/list.ts"]],
    ],
    [
      "a module loaded lazily from one it loads",
      { "a.ts": 'const b = import("./b");', "b.tsx": 'import "./a";' },
      [["a.ts", "b.tsx", "a.ts"]],
    ],
    [
      "a shared module below both",
      {
        "chat/history/list.ts": 'import { fetchList } from "../listFetch";',
        "chat/picker/models.ts": 'import { fetchList } from "../listFetch";',
        "chat/listFetch.ts": 'import { json } from "../kit/json";',
      },
      [],
    ],
  ])("between modules: %s", (_name, files, cycles) => {
    expect(importCycles(tree(files))).toEqual(cycles);
  });

  it.each<[name: string, files: Record<string, string>, cycles: string[][]]>([
    [
      "two folders importing each other through different modules",
      {
        "chat/history/chatHistory.ts": 'import { describeModel } from "../picker/models";',
        "chat/history/historyApi.ts": "export const LIST = 1;",
        "chat/picker/models.ts": "export function describeModel() {}",
        "chat/picker/usePickerData.ts": 'import { LIST } from "../history/historyApi";',
      },
      [["chat/history", "chat/picker", "chat/history"]],
    ],
    [
      "a folder's index gathering a sub-folder that imports the folder",
      { "kit/index.ts": 'export * from "./components/buttons";', "kit/tokens.ts": "", "kit/components/buttons.tsx": 'import "../tokens";' },
      [],
    ],
  ])("between folders: %s", (_name, files, cycles) => {
    expect(folderImportCycles(tree(files))).toEqual(cycles);
  });
});
