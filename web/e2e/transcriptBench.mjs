// The transcript benchmark: a long chat (500 turns of mixed blocks by default) rendered by the agent page's
// Transcript in headless Chromium, against the same chat as plain preformatted text in the same page shell,
// served under the application's policy. For each it measures the first paint (from navigation start) and,
// for one appended turn at a time, the frame's work and the time until the page is idle again. The two pages
// take turns, so that a busy moment of the machine weighs on both alike. It is a benchmark, not a test:
// bench/transcript.sh runs it after a web build.
//
//   node e2e/transcriptBench.mjs [rounds] [appends per round] [turns]
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { buildFixtureScript } from "./fixtureScript.mjs";
import { DEFAULT_DIST, startDistServer } from "./serve.mjs";

const rounds = Number(process.argv[2] ?? 5);
const appends = Number(process.argv[3] ?? 20);
const turns = Number(process.argv[4] ?? 500);
const FRAME_MS = 16;
const FIRST_PAINT_RATIO = 3;
const VIEWPORT = { width: 460, height: 680 }; // the agent window's size

/** @param {string} source the fixture, relative to this folder @param {string} name */
const buildScript = (source, name) => buildFixtureScript(fileURLToPath(new URL(source, import.meta.url)), name);

/** The shipped index.html with its script replaced by the benchmark's. @param {string} script */
const pageWith = (script) =>
  readFileSync(join(DEFAULT_DIST, "index.html"), "utf8").replace('src="/main.js"', `src="/bench/${script}"`);

/** @param {number[]} values */
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const server = await startDistServer({
  extraFiles: {
    "/bench/transcript.html": pageWith("transcript.js"),
    "/bench/plain.html": pageWith("plain.js"),
    "/bench/transcript.js": await buildScript("fixtures/transcriptBenchPage.tsx", "transcript.js"),
    "/bench/plain.js": await buildScript("fixtures/transcriptBenchPlain.ts", "plain.js"),
  },
});
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"],
});

/** @typedef {{ paint: number[], fcp: number[], start: number[], build: number[], script: number[], frame: number[], idle: number[], nodes: number }} Figures */
/** @returns {Figures} */
const figures = () => ({ paint: [], fcp: [], start: [], build: [], script: [], frame: [], idle: [], nodes: 0 });
const results = { transcript: figures(), plain: figures() };

/** @param {"transcript" | "plain"} kind @param {Figures} into */
async function measure(kind, into) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  /** @type {string[]} */
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  await page.goto(`${server.origin}/bench/${kind}.html?turns=${turns}`);
  // The page announces itself after its first full frame; a 500-turn render takes well under this limit.
  await page.waitForFunction(() => "__transcriptBench" in window, undefined, { timeout: 30_000 });
  // Paint timing entries arrive a little after the frame they describe.
  await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0, undefined, { timeout: 10_000 });
  const start = await page.evaluate(() => {
    const bench = /** @type {any} */ (window).__transcriptBench;
    return { paint: bench.contentPainted, fcp: bench.firstContentfulPaint(), start: bench.renderStart, build: bench.renderScript, nodes: document.getElementsByTagName("*").length };
  });
  into.paint.push(start.paint);
  into.fcp.push(start.fcp);
  into.start.push(start.start);
  into.build.push(start.build);
  into.nodes = start.nodes;
  for (let i = 0; i < appends; i += 1) {
    const timing = await page.evaluate(() => /** @type {any} */ (window).__transcriptBench.append());
    into.script.push(timing.script);
    into.frame.push(timing.frame);
    into.idle.push(timing.idle);
  }
  const shown = await page.evaluate(() => /** @type {any} */ (window).__transcriptBench.turns());
  if (problems.length > 0) throw new Error(`The ${kind} page reported problems: ${problems.join("; ")}`);
  if (kind === "plain" && shown !== turns + appends) throw new Error(`The plain page holds ${shown} turns.`);
  if (kind === "transcript" && shown === 0) throw new Error("The transcript page shows no turns.");
  await context.close();
}

try {
  for (let round = 0; round < rounds; round += 1) {
    await measure("plain", results.plain);
    await measure("transcript", results.transcript);
  }
} finally {
  await browser.close();
  await server.close();
}

const t = results.transcript;
const p = results.plain;
/** The spread of many samples, or all of them when there are few. @param {number[]} values */
function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length <= 10) return values.map((v) => v.toFixed(1)).join(" ");
  const at = (/** @type {number} */ q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1);
  return `min ${at(0)}, 90th ${at(0.9)}, max ${at(1)}; ${sorted.length} samples`;
}
const line = (/** @type {string} */ label, /** @type {number[]} */ values) =>
  console.log(`${label.padEnd(34)} median ${median(values).toFixed(2).padStart(8)} ms  (${spread(values)})`);
console.log(`${turns} turns of mixed blocks, ${rounds} rounds, ${appends} appends a round, viewport ${VIEWPORT.width}x${VIEWPORT.height}`);
console.log(`elements in the page: transcript ${t.nodes}, plain text ${p.nodes}`);
line("transcript first contentful paint:", t.fcp);
line("transcript full first frame:", t.paint);
line("transcript script starts building:", t.start);
line("transcript building, script:", t.build);
line("plain text first contentful paint:", p.fcp);
line("plain text full first frame:", p.paint);
line("plain text script starts building:", p.start);
line("plain text building, script:", p.build);
line("transcript append, script:", t.script);
line("transcript append, frame work:", t.frame);
line("transcript append, to idle:", t.idle);
line("plain text append, script:", p.script);
line("plain text append, frame work:", p.frame);
line("plain text append, to idle:", p.idle);
const ratio = median(t.paint) / median(p.paint);
const fcpRatio = median(t.fcp) / median(p.fcp);
console.log(`first paint transcript / plain: ${ratio.toFixed(2)}x full frame, ${fcpRatio.toFixed(2)}x contentful paint (target: at most ${FIRST_PAINT_RATIO}x): ${ratio <= FIRST_PAINT_RATIO ? "met" : "NOT met"}`);
// Each round draws the plain page and then the transcript, so a busy moment of the machine weighs on both of a
// round alike: the median of the rounds' own ratios is the figure to compare on a loaded machine.
const paired = median(t.paint.map((paint, round) => paint / p.paint[round]));
console.log(`first paint transcript / plain, paired by round: median ${paired.toFixed(2)}x (rounds: ${t.paint.map((paint, round) => (paint / p.paint[round]).toFixed(2)).join(" ")})`);
const idle = median(t.idle);
console.log(`transcript append to idle: median ${idle.toFixed(2)} ms (target: under ${FRAME_MS} ms): ${idle < FRAME_MS ? "met" : "NOT met"}`);
