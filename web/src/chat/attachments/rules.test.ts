import { describe, expect, it } from "vitest";
import {
  attachControl,
  chooserAccept,
  isKindReadable,
  kindName,
  kindOfType,
  localAttachmentId,
  type ModelCapabilities,
  refusalReason,
  typeOfFile,
} from "./rules";

const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

describe("typeOfFile", () => {
  it.each([
    ["notes.txt", "text/plain"],
    ["README.MD", "text/markdown"],
    ["a.markdown", "text/markdown"],
    ["t.csv", "text/csv"],
    ["p.htm", "text/html"],
    ["p.HTML", "text/html"],
    ["d.json", "application/json"],
    ["d.xml", "application/xml"],
    ["r.pdf", "application/pdf"],
    ["w.docx", DOCX],
    ["s.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"],
    ["x.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"],
    ["i.png", "image/png"],
    ["i.JPG", "image/jpeg"],
    ["i.jpeg", "image/jpeg"],
    ["i.webp", "image/webp"],
    ["i.gif", "image/gif"],
    ["archive.tar.gz", "application/octet-stream"],
    ["Makefile", "application/octet-stream"],
    ["trailing.", "application/octet-stream"],
    ["constructor", "application/octet-stream"],
    ["x.constructor", "application/octet-stream"],
  ])("%s without a browser type is %s", (name, type) => {
    expect(typeOfFile({ name, type: "" })).toBe(type);
  });

  it("keeps the browser's type over the extension", () => {
    expect(typeOfFile({ name: "a.txt", type: "application/pdf" })).toBe("application/pdf");
  });
});

describe("kindOfType", () => {
  it.each([
    ["image/png", "image"],
    ["IMAGE/SVG+XML", "image"],
    ["application/pdf", "pdf"],
    ["text/csv", "text"],
    ["application/json", "text"],
    ["application/xml", "text"],
    ["audio/webm", "audio"],
    ["application/msword", "office"],
    ["application/vnd.ms-excel", "office"],
    ["application/vnd.ms-powerpoint", "office"],
    ["application/rtf", "office"],
    [DOCX, "office"],
    ["application/zip", "binary"],
    ["", "binary"],
    [null, "binary"],
  ])("%s is %s", (type, kind) => {
    expect(kindOfType(type)).toBe(kind);
  });

  it("names kinds for messages", () => {
    expect([kindName("pdf"), kindName("text"), kindName("office"), kindName("image"), kindName("binary")]).toEqual([
      "PDF",
      "text",
      "Office document",
      "image",
      "binary",
    ]);
  });
});

describe("capabilities", () => {
  it.each([
    ["text", ["extract_text"], true],
    ["text", ["native_bytes"], true],
    ["text", ["summarise"], false],
    ["text", ["extract_text", "unsupported"], false],
    ["image", ["native_url"], true],
    ["image", ["extract_text"], false],
    ["pdf", ["native_bytes"], true],
    ["office", ["native_url"], true],
    ["audio", ["native_bytes"], false],
    ["binary", ["native_bytes"], false],
  ] as const)("%s with modes %j readable: %s", (kind, modes, readable) => {
    expect(isKindReadable({ attachments: { [kind]: { modes: [...modes] } } }, kind)).toBe(readable);
  });

  it("a kind without an entry is not readable", () => {
    expect(isKindReadable({ attachments: {} }, "image")).toBe(false);
    expect(isKindReadable({}, "text")).toBe(false);
  });

  const caps: ModelCapabilities = {
    attachments: {
      image: { modes: ["native_url"], mimeTypes: ["image/png", "image/jpeg"] },
      text: { modes: ["extract_text"], mimeTypes: [] },
      pdf: { modes: ["unsupported"] },
    },
  };

  it.each([
    ["image/png", null],
    ["IMAGE/PNG", null],
    ["image/gif", "The selected model does not support image/gif attachments."],
    ["text/csv", null],
    ["application/pdf", "The selected model does not support PDF attachments."],
    ["application/msword", "The selected model does not support Office document attachments."],
    [DOCX, null],
    ["application/zip", "The selected model does not support binary attachments."],
  ])("%s: %s", (type, reason) => {
    expect(refusalReason(caps, type)).toBe(reason);
  });

  it("the chooser offers the listed types of readable kinds and the Office Open XML types", () => {
    const accept = chooserAccept(caps).split(",");
    expect(accept).toContain("image/png");
    expect(accept).toContain("image/jpeg");
    expect(accept).toContain(DOCX);
    expect(accept).toHaveLength(5);
  });
});

describe("attachControl", () => {
  it.each([
    [null, true, true, { enabled: false, tooltip: "Loading file support", refusal: "File support is still loading. Try again in a moment." }],
    [{}, true, true, { enabled: false, tooltip: "Opus does not support file attachments", refusal: "Opus does not support file attachments." }],
    [{ attachments: { text: { modes: ["extract_text"] } } }, true, true, { enabled: true, tooltip: "Attach file", refusal: null }],
    [{ attachments: { text: { modes: ["extract_text"] } } }, false, true, { enabled: false, tooltip: "Attach file", refusal: null }],
    [{ attachments: { text: { modes: ["extract_text"] } } }, true, false, { enabled: false, tooltip: "Attach file", refusal: null }],
  ] as [ModelCapabilities | null, boolean, boolean, object][])("capabilities %j, can edit %s, idle %s", (capabilities, canEdit, idle, expected) => {
    expect(attachControl({ capabilities, modelLabel: "Opus", canEdit, idleOrQueueing: idle })).toEqual(expected);
  });
});

it("local ids carry the time and a hexadecimal text", () => {
  expect(localAttachmentId(1700000000123, () => 0.5)).toBe("local-1700000000123-80000000");
  expect(localAttachmentId(5, () => 0)).toMatch(/^local-5-[0-9a-f]{8}$/);
});
