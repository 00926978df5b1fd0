import { render, screen, waitFor } from "@testing-library/react";
import { SWRConfig } from "swr";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MODELS_KEY } from "../picker/usePickerData";
import { modelFactsOf, useModelFacts } from "./modelCapabilities";

const TEXT = { attachments: { text: { modes: ["extract_text"] } } };
const IMAGES = { attachments: { image: { modes: ["native_url"] } } };
const LIST = [{ id: "m1", label: "Model One", capabilities: TEXT }, { id: "m2" }];

describe("what the model reads", () => {
  it.each<[string, string, unknown, { label: string; capabilities: unknown }]>([
    ["the model list's entry", "m1", undefined, { label: "Model One", capabilities: TEXT }],
    ["an agent whose record says what it reads", "m1", { subagent: { label: "Planner", capabilities: IMAGES } }, { label: "Model One", capabilities: IMAGES }],
    ["an agent whose record says nothing", "m1", { subagent: { label: "Planner" } }, { label: "Model One", capabilities: TEXT }],
    ["a model the list names without capabilities", "m2", undefined, { label: "m2", capabilities: {} }],
    ["a model the list does not name", "m3", undefined, { label: "m3", capabilities: {} }],
  ])("%s", (_name, model, agentRecord, expected) => {
    expect(modelFactsOf(LIST, model, agentRecord)).toEqual(expected);
  });
});

function Facts({ opening }: { opening: number }) {
  const facts = useModelFacts("m1", undefined, opening);
  return <span data-testid="facts">{facts ? facts.label : "Loading file support"}</span>;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the model list behind the facts", () => {
  it("a failed list is asked for again on the next opening, and another account's cache asks for its own", async () => {
    let fail = true;
    const fetch = vi.fn(async () => (fail ? new Response("{}", { status: 502 }) : new Response(JSON.stringify(LIST), { status: 200 })));
    vi.stubGlobal("fetch", fetch);
    const account = new Map<string, { error?: unknown }>();
    const view = render(
      <SWRConfig value={{ provider: () => account }}>
        <Facts opening={1} />
      </SWRConfig>,
    );
    // "Loading file support" shows while the list loads too: wait until the cache holds the failure itself.
    await waitFor(() => expect(account.get(MODELS_KEY)?.error).toBeDefined());
    expect(screen.getByTestId("facts").textContent).toBe("Loading file support");
    expect(fetch).toHaveBeenCalledTimes(1);

    fail = false;
    view.rerender(
      <SWRConfig value={{ provider: () => account }}>
        <Facts opening={2} />
      </SWRConfig>,
    );
    await waitFor(() => expect(screen.getByTestId("facts").textContent).toBe("Model One"));
    expect(fetch).toHaveBeenCalledTimes(2);
    view.unmount();

    render(
      <SWRConfig value={{ provider: () => new Map() }}>
        <Facts opening={1} />
      </SWRConfig>,
    );
    await waitFor(() => expect(screen.getByTestId("facts").textContent).toBe("Model One"));
    expect(fetch).toHaveBeenCalledTimes(3);
  });
});
