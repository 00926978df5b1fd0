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
  /** How far the view is from the top of the transcript's content. */
  fromTop: number;
  /** How far the view is from the bottom. */
  gap: number;
  rows: number;
  drawn: number;
}

const viewOf = (page: Page): Promise<View> =>
  page.evaluate(() => {
    // Measured on the page rather than read from scroll positions, whose origin depends on the scroller's layout.
    const scroller = document.querySelector('[data-testid="transcript"]')!;
    const view = scroller.getBoundingClientRect();
    const content = scroller.firstElementChild!.getBoundingClientRect();
    return {
      fromTop: view.top - content.top,
      gap: content.bottom - (view.top + scroller.clientHeight),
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

async function openLongChat(pairs = PAIRS, older = 0): Promise<OpenedPage> {
  const opened = await harness.openPath(`/fixture/long-chat.html?pairs=${pairs}&older=${older}`, { host: false, size: AGENT_WINDOW });
  await opened.page.getByText(`Answer ${older + pairs}:`).waitFor();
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
      scroller.scrollTop -= scroller.scrollHeight;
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
    const fromTop = (await viewOf(page)).fromTop;
    const n = await append(page);
    await page.getByText(`Answer ${n}:`).waitFor();
    const after = await rowAtTop(page);
    expect(after.index).toBe(before.index);
    expect(Math.abs(after.offset - before.offset)).toBeLessThanOrEqual(1);
    expect(Math.abs((await viewOf(page)).fromTop - fromTop)).toBeLessThanOrEqual(1);

    await page.getByRole("button", { name: "Scroll to bottom" }).click();
    await expect.poll(() => viewOf(page).then((view) => view.gap)).toBeLessThanOrEqual(1);
    expect(await inView(page, `Answer ${n}:`)).toBe(true);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("keeps the reader's place when earlier turns arrive above, a page at a time, up to the chat's first turn", async () => {
    const opened = await openLongChat(30, 40);
    const { page } = opened;
    /** How far the top of the question numbered `n` is below the view's top. */
    const questionFromTop = (n: number) =>
      page.getByText(`Question ${n}:`).evaluate((element) => element.getBoundingClientRect().top - element.closest('[data-testid="transcript"]')!.getBoundingClientRect().top);
    const toTop = () => page.getByTestId("transcript").evaluate((scroller) => { scroller.scrollTop -= scroller.scrollHeight; });

    // The reader goes to the top of what is loaded: the earlier page arrives above it, and the question the reader
    // looks at stays where it is.
    await toTop();
    await page.getByText("Question 41:").waitFor();
    const before = await questionFromTop(41);
    const rows = () => viewOf(page).then((view) => view.rows);
    await expect.poll(rows).toBe(2 * 50);
    await expect.poll(() => page.locator(".MuiSkeleton-root").count()).toBe(0);
    expect(Math.abs((await questionFromTop(41)) - before)).toBeLessThanOrEqual(1);
    expect(await inView(page, "Question 41:")).toBe(true);

    // Twice more to the top: the last page ends at the chat's first turn, and nothing more is asked for.
    await toTop();
    await expect.poll(rows).toBe(2 * 70);
    await toTop();
    await page.getByText("Question 1:").waitFor();
    await expect.poll(() => inView(page, "Question 1:")).toBe(true);
    expect(await page.locator(".MuiSkeleton-root").count()).toBe(0);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });

  it("starts a chat shorter than the window at its top, and keeps it there as turns arrive until it fills the window", async () => {
    const opened = await openLongChat(1);
    const { page } = opened;
    const firstFromTop = () =>
      page.getByText("Question 1:").evaluate((element) => element.getBoundingClientRect().top - element.closest('[data-testid="transcript"]')!.getBoundingClientRect().top);
    const start = await firstFromTop();
    expect(start).toBeGreaterThanOrEqual(0);
    expect(start).toBeLessThan(40);
    const n = await append(page);
    await page.getByText(`Answer ${n}:`).waitFor();
    expect(await firstFromTop()).toBe(start);
    expect(await inView(page, `Answer ${n}:`)).toBe(true);
    await opened.screenshot("short-transcript");
    // Once the chat is well past the window's height, the newest turn is the one in view and the first is out of it.
    const overflows = () => page.getByTestId("transcript").evaluate((scroller) => scroller.scrollHeight > 1.5 * scroller.clientHeight);
    let last = n;
    while (!(await overflows()) && last < 30) {
      last = await append(page);
      await page.getByText(`Answer ${last}:`).waitFor();
    }
    expect(await overflows()).toBe(true);
    await expect.poll(() => viewOf(page).then((view) => view.gap)).toBeLessThanOrEqual(1);
    expect(await inView(page, `Answer ${last}:`)).toBe(true);
    expect(await inView(page, "Question 1:")).toBe(false);
    expect(await opened.problems()).toEqual(NO_PROBLEMS);
    await opened.close();
  });
});
