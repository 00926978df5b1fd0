import { describe, expect, it } from "vitest";
import { hasFragment, isSameOrigin, pathAndQuery } from "./urls";

// The desktop pages live on mireva-app://localhost/, a scheme whose URL.origin is "null"; jsdom's pages do
// not, so the application's own scheme is checked here directly.
const APP_PAGE = new URL("mireva-app://localhost/index.html?view=agent");

describe("isSameOrigin", () => {
  it.each([
    ["a path of the application's page", "/api/chats", true],
    ["the application's scheme on another host", "mireva-app://elsewhere/api/chats", false],
    ["another custom scheme whose origin is also null", "fennelwick://localhost/api/chats", false],
    ["an https URL", "https://localhost/api/chats", false],
  ])("%s: %s", (_case, href, same) => {
    const url = new URL(href, APP_PAGE);
    expect(isSameOrigin(url, APP_PAGE)).toBe(same);
  });
});

describe("pathAndQuery and hasFragment", () => {
  it.each([
    ["/api/chats", "/api/chats", false],
    ["/api/chats?", "/api/chats?", false],
    ["/api/chats?#", "/api/chats?", true],
    ["/api/x?q=a b", "/api/x?q=a%20b", false],
    ["/api/x?q=1#frag", "/api/x?q=1", true],
    ["/api/x#", "/api/x", true],
    ["api/./y/../z", "/api/z", false],
  ])("%s on the application's page gives %s", (href, expected, fragment) => {
    const url = new URL(href, APP_PAGE);
    expect(pathAndQuery(url)).toBe(expected);
    expect(hasFragment(url)).toBe(fragment);
  });
});
