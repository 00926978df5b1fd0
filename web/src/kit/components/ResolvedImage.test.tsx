import { act, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { AssetResolverContext, type AssetResolver } from "../AssetResolverContext";
import { IMAGE_UNAVAILABLE_TEXT, ResolvedImage } from "./ResolvedImage";

const skeleton = () => document.querySelector(".MuiSkeleton-root");
const image = () => document.querySelector("img");

function withResolver(resolver: AssetResolver | null, children: ReactNode) {
  return <AssetResolverContext.Provider value={resolver}>{children}</AssetResolverContext.Provider>;
}

/** A resolver whose answers the test releases one by one. */
function controlledResolver() {
  const pending = new Map<string, { resolve: (url: string) => void; reject: (e: unknown) => void }>();
  const resolver = vi.fn(
    (path: string) => new Promise<string>((resolve, reject) => pending.set(path, { resolve, reject })),
  );
  return { resolver, answer: (path: string) => pending.get(path)! };
}

describe("ResolvedImage", () => {
  it("without a resolver shows src itself, hidden under a skeleton until it has loaded", () => {
    render(<ResolvedImage src="https://cdn.example.com/a.png" alt="Chart" />);
    const img = image()!;
    expect(img.getAttribute("src")).toBe("https://cdn.example.com/a.png");
    expect(img.getAttribute("alt")).toBe("Chart");
    expect(img.getAttribute("decoding")).toBe("async");
    expect(getComputedStyle(img).visibility).toBe("hidden");
    expect(skeleton()).not.toBeNull();

    fireEvent.load(img);
    expect(skeleton()).toBeNull();
    expect(getComputedStyle(img).visibility).toBe("visible");
  });

  it("with a resolver shows no image until the resolver answers, then its URL", async () => {
    const { resolver, answer } = controlledResolver();
    render(withResolver(resolver, <ResolvedImage src="/api/files/1/preview" alt="Shot" />));
    expect(resolver).toHaveBeenCalledWith("/api/files/1/preview");
    expect(image()).toBeNull();
    expect(skeleton()).not.toBeNull();

    await act(async () => answer("/api/files/1/preview").resolve("blob:local/1"));
    expect(image()!.getAttribute("src")).toBe("blob:local/1");
  });

  it("shows the unavailable text and no skeleton when the resolver fails", async () => {
    const resolver = vi.fn(() => Promise.reject(new Error("Image preview unavailable.")));
    render(withResolver(resolver, <ResolvedImage src="/api/files/1/preview" alt="Shot" />));
    expect(await screen.findByText(IMAGE_UNAVAILABLE_TEXT)).toBeTruthy();
    expect(skeleton()).toBeNull();
    expect(image()).toBeNull();
  });

  it("shows the unavailable text when the image itself fails to load", () => {
    render(<ResolvedImage src="https://cdn.example.com/broken.png" alt="Broken" />);
    fireEvent.error(image()!);
    expect(screen.getByText(IMAGE_UNAVAILABLE_TEXT)).toBeTruthy();
    expect(skeleton()).toBeNull();
  });

  it("ignores an answer for a path it no longer shows", async () => {
    const { resolver, answer } = controlledResolver();
    const { rerender } = render(withResolver(resolver, <ResolvedImage src="/first" alt="Shot" />));
    rerender(withResolver(resolver, <ResolvedImage src="/second" alt="Shot" />));

    await act(async () => answer("/second").resolve("blob:second"));
    await act(async () => answer("/first").resolve("blob:first"));
    expect(image()!.getAttribute("src")).toBe("blob:second");

    await act(async () => answer("/first").reject(new Error("late failure")));
    expect(screen.queryByText(IMAGE_UNAVAILABLE_TEXT)).toBeNull();
  });

  it("starts over, loading again, when src changes after a load", () => {
    const { rerender } = render(<ResolvedImage src="/a.png" alt="A" />);
    fireEvent.load(image()!);
    rerender(<ResolvedImage src="/b.png" alt="A" />);
    expect(image()!.getAttribute("src")).toBe("/b.png");
    expect(skeleton()).not.toBeNull();
  });
});
