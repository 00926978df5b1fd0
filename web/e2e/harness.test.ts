// The harness itself: later page tests trust it to enforce the policy, answer commands from the test's
// table, deliver events only to the window they are addressed to, and catch what went wrong on a page.
import { readdirSync, readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startPageHarness, type PageHarness } from "./harness";
import { DEFAULT_DIST, MAIN_POLICY, scriptHashSource } from "./serve.mjs";

const page = (script: string) =>
  `<!DOCTYPE html><html lang="en"><head><title>probe</title></head><body>${script}</body></html>`;

// Probe scripts write what they saw into the page, one element per finding.
const WRITE_OUT = `
const out = (id, text) => {
  const p = document.createElement("p");
  p.id = id;
  p.textContent = text;
  document.body.append(p);
};
`;

// The bridge probe writes what the stub host answered.
const BRIDGE_PROBE = `${WRITE_OUT}const host = window.__MIREVA__;
if (!host) {
  out("host", "none");
} else {
  const show = (id, promise) => promise.then((v) => out(id, "ok " + JSON.stringify(v)), (e) => out(id, "rejected " + e));
  show("answer", host.core.invoke("about_info"));
  show("refusal", host.core.invoke("check_for_updates", { manual: true }));
  show("computed", host.core.invoke("echo", { n: 2 }));
  show("unknown", host.core.invoke("not_in_the_table"));
  let events = 0;
  host.event
    .listen("desktop-update-status", (e) => out("event-" + ++events, e.event + " " + JSON.stringify(e.payload)), { target: "about" })
    .then(() => out("listening", "yes"), (e) => out("listening", "refused " + e));
}
`;

// A page allowed plain HTTP to a "*.localhost" name could reach any service on this machine's loopback.
const LOOPBACK_PROBE = `${WRITE_OUT}fetch("http://ipc.localhost/probe").then(() => out("ipc", "reached"), () => out("ipc", "failed"));
`;

const THROWING_PROBE = `console.error("probe console error"); throw new Error("probe failure");`;

let harness: PageHarness;
beforeAll(async () => {
  harness = await startPageHarness({
    extraFiles: {
      "/probe/inline-script.html": page(
        `<p id="out">waiting</p><script>document.getElementById("out").textContent = "inline ran";</script>`,
      ),
      "/probe/bridge.html": page(`<script src="/probe/bridge.js"></script>`),
      "/probe/bridge.js": BRIDGE_PROBE,
      "/probe/loopback.html": page(`<script src="/probe/loopback.js"></script>`),
      "/probe/loopback.js": LOOPBACK_PROBE,
      "/probe/throws.html": page(`<script src="/probe/throws.js"></script>`),
      "/probe/throws.js": THROWING_PROBE,
    },
  });
});
afterAll(async () => {
  await harness?.close();
});

describe("the page harness", () => {
  it("serves HTML with the application's policy, script-src carrying the hash of every script", async () => {
    const response = await fetch(`${harness.origin}/index.html?view=agent`);
    const directives = new Map(
      response.headers
        .get("content-security-policy")!
        .split("; ")
        .map((d) => [d.split(" ")[0], d.split(" ").slice(1)]),
    );
    const distScripts = readdirSync(DEFAULT_DIST).filter((f) => f.endsWith(".js"));
    const expectedHashes = [
      ...distScripts.map((f) => scriptHashSource(readFileSync(`${DEFAULT_DIST}/${f}`))),
      scriptHashSource(Buffer.from(BRIDGE_PROBE)),
      scriptHashSource(Buffer.from(LOOPBACK_PROBE)),
      scriptHashSource(Buffer.from(THROWING_PROBE)),
    ];
    expect(directives.get("script-src")![0]).toBe("'self'");
    expect(directives.get("script-src")!.slice(1).sort()).toEqual(expectedHashes.sort());
    expect(directives.get("style-src")).toEqual(["'self'", "'unsafe-inline'"]);
    for (const directive of MAIN_POLICY.split("; ").filter((d) => !d.startsWith("script-src"))) {
      const [name, ...sources] = directive.split(" ");
      expect(directives.get(name)).toEqual(sources);
    }

    const script = await fetch(`${harness.origin}/main%2Ejs`);
    expect(script.headers.get("content-type")).toMatch(/^text\/javascript/);
    expect(script.headers.get("content-security-policy")).toBeNull();
    const unknown = await fetch(`${harness.origin}/settings/`);
    expect(unknown.headers.get("content-type")).toMatch(/^text\/html/);
    expect(await unknown.text()).toBe(readFileSync(`${DEFAULT_DIST}/index.html`, "utf8"));
  });

  it("blocks an inline script and records the violation", async () => {
    const opened = await harness.openPath("/probe/inline-script.html");
    expect(await opened.page.locator("#out").textContent()).toBe("waiting");
    const problems = await opened.problems();
    expect(problems.violations).toEqual([expect.objectContaining({ directive: "script-src-elem", blockedURI: "inline" })]);
    expect(problems.consoleErrors).toEqual([expect.stringContaining("Content Security Policy")]);
    await opened.close();
  });

  it("serves the policy of config/app.json, whose connect-src refuses plain HTTP to a *.localhost name", async () => {
    const configured = JSON.parse(readFileSync(new URL("../../config/app.json", import.meta.url), "utf8"));
    expect(MAIN_POLICY).toBe(configured.security.csp);

    const opened = await harness.openPath("/probe/loopback.html");
    expect(await opened.page.locator("#ipc").textContent()).toBe("failed");
    expect((await opened.problems()).violations).toEqual([
      expect.objectContaining({ directive: "connect-src", blockedURI: "http://ipc.localhost/probe" }),
    ]);
    await opened.close();
  });

  it("records page errors and console errors", async () => {
    const opened = await harness.openPath("/probe/throws.html");
    expect(await opened.problems()).toMatchObject({
      consoleErrors: ["probe console error"],
      pageErrors: ["probe failure"],
      violations: [],
    });
    await opened.close();
  });

  it("answers commands from the table and delivers events only to the page's own window", async () => {
    const opened = await harness.openPath("/probe/bridge.html", {
      label: "about",
      commands: {
        about_info: { result: { name: "Mireva", version: "0.1.2", build: null } },
        check_for_updates: { error: "Updates are not available for this installation." },
        echo: (args) => ({ result: { twice: (args as { n: number }).n * 2 } }),
      },
    });
    const text = (id: string) => opened.page.locator(`#${id}`).textContent();
    await opened.page.locator("#listening").waitFor({ state: "attached" });
    await opened.page.locator("#unknown").waitFor({ state: "attached" });

    expect(await text("answer")).toBe(`ok {"name":"Mireva","version":"0.1.2","build":null}`);
    expect(await text("refusal")).toBe("rejected Updates are not available for this installation.");
    expect(await text("computed")).toBe(`ok {"twice":4}`);
    expect(await text("unknown")).toBe("rejected The test gave no answer for the command not_in_the_table.");
    expect(opened.invocations()).toEqual([
      { command: "about_info", args: null },
      { command: "check_for_updates", args: { manual: true } },
      { command: "echo", args: { n: 2 } },
      { command: "not_in_the_table", args: null },
    ]);
    expect((await opened.problems()).unansweredCommands).toEqual(["not_in_the_table"]);

    expect(await opened.emit("desktop-update-status", { state: "checking", version: null })).toBe(1);
    expect(await opened.emit("desktop-update-status", { state: "idle" }, "main")).toBe(0);
    expect(await opened.emit("desktop-account-open")).toBe(0);
    expect(await text("event-1")).toBe(`desktop-update-status {"state":"checking","version":null}`);
    expect(await opened.page.locator("#event-2").count()).toBe(0);
    expect((await opened.problems()).violations).toEqual([]);
    await opened.close();
  });

  it("runs a page without the host object, or with a refusing event interface, when asked", async () => {
    const bare = await harness.openPath("/probe/bridge.html", { host: false });
    expect(await bare.page.locator("#host").textContent()).toBe("none");
    await bare.close();

    const refusing = await harness.openPath("/probe/bridge.html", {
      listenError: "Command plugin:event|listen not allowed by ACL",
      commands: { about_info: { pending: true } },
    });
    await refusing.page.locator("#listening").waitFor({ state: "attached" });
    expect(await refusing.page.locator("#listening").textContent()).toBe(
      "refused Command plugin:event|listen not allowed by ACL",
    );
    expect(await refusing.page.locator("#answer").count()).toBe(0);
    await refusing.close();
  });
});
