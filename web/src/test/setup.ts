// What jsdom lacks and the pages use, as small fakes. Real behaviour (layout, observers firing,
// media, clipboard permissions) is covered by the page tests in Chromium.
import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";

// Lazily loaded views can take seconds to appear while the native suites share the machine; the default
// one-second wait for an element then fails a correct page.
configure({ asyncUtilTimeout: 10_000 });

// Test files share their worker (vitest.config.ts): each file starts with the page's modules loaded afresh (no
// cache, singleton or counter from the file before), an empty page and empty storage.
vi.resetModules();
document.body.replaceChildren();
document.title = "";
window.localStorage.clear();
window.sessionStorage.clear();

afterEach(() => {
  cleanup();
  delete window.__MIREVA__;
});

if (!window.matchMedia) {
  window.matchMedia = (query: string): MediaQueryList => ({
    matches: false,
    media: query,
    onchange: null,
    addListener: () => {},
    removeListener: () => {},
    addEventListener: () => {},
    removeEventListener: () => {},
    dispatchEvent: () => false,
  });
}

class InertObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
  takeRecords() {
    return [];
  }
}
window.ResizeObserver ??= InertObserver as unknown as typeof ResizeObserver;
window.IntersectionObserver ??= InertObserver as unknown as typeof IntersectionObserver;

Element.prototype.scrollIntoView ??= function scrollIntoView() {};

let objectUrls = 0;
URL.createObjectURL ??= () => `blob:test/${++objectUrls}`;
URL.revokeObjectURL ??= () => {};

if (!navigator.clipboard) {
  let clipboardText = "";
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: async (text: string) => {
        clipboardText = text;
      },
      readText: async () => clipboardText,
    },
  });
}
