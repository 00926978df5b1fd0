// A long chat in the agent page's Transcript in Chromium: only the turns near the view are drawn, an earlier
// turn is drawn when the reader scrolls to it, the view follows new turns at the bottom and stays where the
// reader left it otherwise, also while turns above it are drawn at their real height.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildFixtureScript } from "./fixtureScript.mjs";
import { NO_PROBLEMS, startPageHarness, type OpenedPage, type PageHarness } from "./harness";
import { DEFAULT_DIST } from "./serve.mjs";

const PAIRS = 150;
const AGENT_WINDOW = { width: 460, height: 680 };

let harness: PageHarness;
beforeAll(async () => {
  const script = await buildFixtureScript(fileURLToPath(new URL("fixtures/longTranscriptPage.tsx", import.meta.url)), "long-chat.js");
  const html = readFileSync(join(DEFAULT_DIST, "index.html"), "utf8").replace('src="/main.js"', 'src="/fixture/long-chat.js"');
  harness = await startPageHarness({ extraFiles: { "/fixture/long-chat.html": html, "/fixture/long-chat.js": script } });
});
afterAll(async () => {
  await harness?.close();
});

interface View {
  scrollTop: number;
  /** How far the view is from the bottom. */
  gap: number;
  rows: number;
  drawn: number;
}

const viewOf = (page: Page): Promise<View> =>
  page.evaluate(() => {
    const scroller = document.querySelector('[data-testid="transcript"]')!;
    return {
      scrollTop: scroller.scrollTop,
      gap: scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight,
      rows: document.querySelectorAll("[data-transcript-row]").length,
      drawn: document.querySelectorAll('[data-transcript-row="drawn"]').length,
    };
  });

/** Whether the element holding `text` is (at least partly) inside the transcript's visible box. */
async function inView(page: Page, text: string): Promise<boolean> {
  const holder = page.getByText(text);
  if ((await holder.count()) === 0) return false;
  return holder.evaluate((element) => {
    const scroller = element.closest('[data-testid="transcript"]')!.getBoundingClientRect();
    const box = element.getBoundingClientRect();
    return box.bottom > scroller.top && box.top < scroller.bottom;
  });
}

/**
 * The row at the top of the view, its distance from the view's top and whether it is drawn, after scrolling up by
 * `screens` windows in the same task (so before anything is drawn in reply).
 */
const rowAtTop = (page: Page, screens = 0) =>
  page.getByTestId("transcript").evaluate((scroller, up) => {
    scroller.scrollTop -= up * scroller.clientHeight;
    const top = scroller.getBoundingClientRect().top;
    const rows = [...scroller.querySelectorAll("[data-transcript-row]")];
    const index = rows.findIndex((row) => row.getBoundingClientRect().bottom > top + 1);
    return { index, offset: rows[index].getBoundingClientRect().top - top, state: rows[index].getAttribute("data-transcript-row") };
  }, screens);

const append = (page: Page): Promise<number> => page.evaluate(() => (window as unknown as { __longChat: { append(): number } }).__longChat.append());

async function openLongChat(): Promise<OpenedPage> {
  const opened = await harness.openPath(`/fixture/long-chat.html?pairs=${PAIRS}`, { host: false, size: AGENT_WINDOW });
  await opened.page.getByText(`Answer ${PAIRS}:`).waitFor();
  return opened;
}

describe("a long transcript in Chromium", () => {
  it("opens at the newest turn with only the turns near it drawn, and draws an earlier turn when scrolled to", async () => {
    const opened = await openLongChat();
    const { page } = opened;
    await expect.poll(() => viewOf(page).then((view) => view.gap)).toBeLessThanOrEqual(1);
    expect(await inView(page, `Answer ${PAIRS}:`)).toBe(true);
    const start = await viewOf(page);
    expect(start.rows).toBe(2 * PAIRS);
    expect(start.drawn).toBeLessThan(start.rows / 4);
    expect(await page.getByText("Question 1:").count()).toBe(0);

    // The reader goes to the top: the first turn is drawn there, in view, and can be opened from the keyboard.
    await page.getByTestId("transcript").evaluate((scroller) => {
      scroller.scrollTop = 0;
    });
    await page.getByText("Question 1:").waitFor();
    await expect.poll(() => inView(page, "Question 1:")).toBe(true);
    const worked = page.getByRole("button", { name: /^Worked/ }).first();
    await worked.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => worked.getAttribute("aria-expanded")).toBe("true");
    // The folded search is drawn on opening; the screenshot waits for the section to finish opening.
    await page.getByText("Web search").first().waitFor();
    await page.locator(".MuiCollapse-entered").first().waitFor();
    expect(await inView(page, "Question 1:")).toBe(true);
    await opened.screenshot("long-transcript-top");
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("follows new turns while the reader is at the bottom", async () => {
    const opened = await openLongChat();
    const { page } = opened;
    await expect.poll(() => viewOf(page).then((view) => view.gap)).toBeLessThanOrEqual(1);
    for (let i = 0; i < 3; i += 1) {
      const n = await append(page);
      await page.getByText(`Answer ${n}:`).waitFor();
      await expect.poll(() => viewOf(page).then((view) => view.gap)).toBeLessThanOrEqual(1);
      expect(await inView(page, `Answer ${n}:`)).toBe(true);
    }
    expect(await page.getByRole("button", { name: "Scroll to bottom" }).count()).toBe(0);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("keeps the reader's place when scrolled up: new turns below and turns drawn above move nothing in view", async () => {
    const opened = await openLongChat();
    const { page } = opened;
    await expect.poll(() => viewOf(page).then((view) => view.gap)).toBeLessThanOrEqual(1);

    // Scroll up by a few screens into turns not drawn yet, and note the row at the top of the view and where it is
    // in the same task, before anything is drawn.
    const before = await rowAtTop(page, 4);
    expect(before.state).toBe("waiting");
    // The turns around the view get drawn at their real heights; the row the reader looks at stays put.
    await expect.poll(() => rowAtTop(page).then((row) => row.state)).toBe("drawn");
    await page.getByRole("button", { name: "Scroll to bottom" }).waitFor();
    const settled = await rowAtTop(page);
    expect(settled.index).toBe(before.index);
    expect(Math.abs(settled.offset - before.offset)).toBeLessThanOrEqual(1);

    // New turns arrive below: nothing in view moves, and the reader can still jump to them.
    const scrollTop = (await viewOf(page)).scrollTop;
    const n = await append(page);
    await page.getByText(`Answer ${n}:`).waitFor();
    const after = await rowAtTop(page);
    expect(after.index).toBe(before.index);
    expect(Math.abs(after.offset - before.offset)).toBeLessThanOrEqual(1);
    expect(Math.abs((await viewOf(page)).scrollTop - scrollTop)).toBeLessThanOrEqual(1);

    await page.getByRole("button", { name: "Scroll to bottom" }).click();
    await expect.poll(() => viewOf(page).then((view) => view.gap)).toBeLessThanOrEqual(1);
    expect(await inView(page, `Answer ${n}:`)).toBe(true);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });
});
