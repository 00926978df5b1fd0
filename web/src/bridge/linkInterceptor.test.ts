import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiAnswer, installFakeCore } from "../test/fakeCore";
import { DesktopApiBridge } from "./DesktopApiBridge";
import { installLinkInterceptor } from "./linkInterceptor";

const API_BASE = "https://app.mireva.test/";
const SIGNED_URL = "https://storage.example.com/files/f1.pdf?sig=s3cr3t";

let remove: () => void;
let failures: string[];
/** Whether each click was still open to the browser's default once the page had seen it. */
let followed: boolean[];
const noteAndStopNavigation = (event: Event) => {
  followed.push(!event.defaultPrevented);
  // jsdom cannot navigate; the page test in Chromium shows the real window stays put.
  event.preventDefault();
};

beforeEach(() => {
  failures = [];
  followed = [];
  document.body.innerHTML = `
    <a id="settings" href="/workspace/settings?tab=members#top"><span id="settings-label">Settings</span></a>
    <a id="relative" href="docs/intro?x=1">Docs</a>
    <a id="preview" href="/api/llm/v2/chat/files/f1/preview?size=large">report.pdf</a>
    <a id="download" href="/api/llm/v2/chat/files/f1/download">report.pdf</a>
    <a id="external" href="https://docs.example.com/guide?a=1#usage">Guide</a>
    <a id="anchor" href="#section-2">Section 2</a>
    <a id="citation" href="citation://3">[3]</a>
    <a id="mail" href="mailto:team@example.com">Mail</a>
    <a id="no-href">No link</a>
    <p id="text">Plain text</p>
    <button id="handled"><a id="handled-link" href="/pricing">Pricing</a></button>`;
  window.addEventListener("click", noteAndStopNavigation);
  window.addEventListener("auxclick", noteAndStopNavigation);
  remove = installLinkInterceptor(API_BASE, (text) => failures.push(text));
});

afterEach(() => {
  remove();
  window.removeEventListener("click", noteAndStopNavigation);
  window.removeEventListener("auxclick", noteAndStopNavigation);
  document.body.innerHTML = "";
});

function click(id: string, button = 0) {
  const type = button === 0 ? "click" : "auxclick";
  document.getElementById(id)!.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button }));
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function chatFileCore() {
  const core = installFakeCore({
    cloud_request: () => apiAnswer(200, { url: SIGNED_URL }),
    open_external: () => null,
  });
  const bridge = new DesktopApiBridge();
  bridge.reset(true, 5);
  vi.stubGlobal("fetch", bridge.fetch);
  return core;
}

describe("installLinkInterceptor", () => {
  it.each([
    ["a main click on a same-origin link opens its path and query on the deployment", "settings-label", 0, "https://app.mireva.test/workspace/settings?tab=members"],
    ["a page-relative link resolves against the page first", "relative", 0, "https://app.mireva.test/docs/intro?x=1"],
    ["a middle click is intercepted too", "settings", 1, "https://app.mireva.test/workspace/settings?tab=members"],
    ["another origin opens as it is", "external", 0, "https://docs.example.com/guide?a=1#usage"],
  ])("%s", async (_case, id, button, url) => {
    const core = installFakeCore({ open_external: () => null });
    click(id, button);
    await vi.waitFor(() => expect(core.calls).toEqual([{ command: "open_external", args: { url } }]));
    expect(followed).toEqual([false]);
    expect(failures).toEqual([]);
  });

  it.each([
    ["a right click", "settings", 2],
    ["an in-page anchor", "anchor", 0],
    ["a chat citation", "citation", 0],
    ["an anchor without href", "no-href", 0],
    ["an element outside any link", "text", 0],
  ])("leaves %s alone", async (_case, id, button) => {
    const core = installFakeCore({ open_external: () => null });
    click(id, button);
    await settle();
    expect(followed).toEqual([true]);
    expect(core.calls).toEqual([]);
  });

  it("leaves an event alone that the page already handled", async () => {
    const core = installFakeCore({ open_external: () => null });
    document.getElementById("handled")!.addEventListener("click", (event) => event.preventDefault());
    click("handled-link");
    await settle();
    expect(core.calls).toEqual([]);
  });

  it.each([
    ["preview", "a preview link"],
    ["download", "a download link"],
  ])("opens a chat file's %s link at the signed download URL", async (id) => {
    const core = chatFileCore();
    click(id);
    await vi.waitFor(() => expect(core.commands()).toEqual(["cloud_request", "open_external"]));
    expect(core.calls).toEqual([
      {
        command: "cloud_request",
        args: { request: { method: "GET", path: "/api/llm/v2/chat/files/f1/download" }, sessionEpoch: 5 },
      },
      { command: "open_external", args: { url: SIGNED_URL } },
    ]);
    expect(followed).toEqual([false]);
  });

  it.each<[string, () => void, string, string[]]>([
    [
      "a chat file the server refuses",
      () => installFakeCore({ cloud_request: () => apiAnswer(404, { error: "File not found." }) }),
      "preview",
      ["File not found."],
    ],
    [
      "a download answer without a URL",
      () => installFakeCore({ cloud_request: () => apiAnswer(200, { name: "f1.pdf" }) }),
      "download",
      ["Mireva returned an unexpected response. Please retry."],
    ],
    [
      "a link the core will not open",
      () => installFakeCore({ open_external: () => Promise.reject("Only HTTP and HTTPS links may be opened externally.") }),
      "mail",
      ["Only HTTP and HTTPS links may be opened externally."],
    ],
  ])("hands the failure text of %s to the callback", async (_case, setUp, id, texts) => {
    setUp();
    const bridge = new DesktopApiBridge();
    bridge.reset(true, 5);
    vi.stubGlobal("fetch", bridge.fetch);
    click(id);
    await vi.waitFor(() => expect(failures).toEqual(texts));
    expect(followed).toEqual([false]);
  });

  it("stops intercepting once removed", async () => {
    const core = installFakeCore({ open_external: () => null });
    remove();
    click("external");
    click("external", 1);
    await settle();
    expect(followed).toEqual([true, true]);
    expect(core.calls).toEqual([]);
  });
});
