import { describe, expect, it } from "vitest";
import {
  agentMatches,
  canChooseAgent,
  canChooseModel,
  describeModel,
  firstChoice,
  groupByProvider,
  modelMatches,
  type ModelRecord,
  pickerTitle,
} from "./models";

describe("describeModel", () => {
  it.each<[ModelRecord, Partial<ReturnType<typeof describeModel>>]>([
    [
      { id: "meta-llama/llama-3.1-70b-instruct" },
      { providerKey: "meta", providerLabel: "Meta", providerLetter: "M", speedLabel: "Fast", context: "128k", displayName: "Llama 3.1 70b Instruct", cost: "$" },
    ],
    [{ id: "x", relativeCost: 7.4 }, { cost: "$$$$$" }],
    [{ id: "x", relativeCost: 2.5 }, { cost: "$$$" }],
    [{ id: "x", relativeCost: 0.5 }, { cost: "$$" }],
    [{ id: "claude-opus-4", cost: "about $3" }, { cost: "about $3", speed: "slow", providerLabel: "Anthropic" }],
    [{ id: "claude-opus-4" }, { cost: "$$$$", speedLabel: "Deep", context: "200k" }],
    [{ id: "x", contextTokens: 1_050_000 }, { context: "1M" }],
    [{ id: "x", contextTokens: 128_000 }, { context: "128k" }],
    [{ id: "x", contextTokens: 128_000, context: "128K tokens" }, { context: "128K tokens" }],
    [{ id: "gpt-5" }, { providerKey: "openai", speed: "slow", cost: "$$$$", context: "400k", displayName: "GPT 5" }],
    [{ id: "gpt-5.6-mini" }, { speed: "fast", cost: "$", context: "1.05M" }],
    [{ id: "gpt-6-astra" }, { speed: "slow", cost: "$$$$$", context: "1.05M" }],
    [{ id: "claude-haiku-4-5", label: "Claude Haiku 4.5" }, { speedLabel: "Fast", displayName: "Claude Haiku 4.5" }],
    [{ id: "claude-sonnet-4-6", label: "claude-sonnet-4-6" }, { speedLabel: "Balanced", cost: "$$", displayName: "Claude Sonnet 4 6" }],
    [{ id: "google/gemma-3-27b", label: "gemma-3-27b-it" }, { providerKey: "google", context: "1M", displayName: "Gemma 3 27b It" }],
    [{ id: "google/gemma-3-27b", label: "Gemma Large" }, { displayName: "Gemma Large" }],
    [{ id: "deepseek/deepseek-r1" }, { providerLabel: "DeepSeek", providerLetter: "D" }],
    [{ id: "moonshotai/kimi-k2" }, { providerLabel: "Moonshot AI", providerLetter: "M" }],
    [{ id: "xiaomimimo/mimo-v2" }, { providerKey: "xiaomi", providerLetter: "X" }],
    [{ id: "z-ai/glm-4.6" }, { providerKey: "zai", displayName: "GLM 4.6" }],
    [{ id: "openai/gpt-oss-120B" }, { displayName: "GPT OSS 120b" }],
    [{ id: "mystery-model" }, { providerKey: "other", providerLabel: "Other", providerLetter: "M" }],
    [{ id: "m1", provider: "acme" }, { providerKey: "acme", providerLabel: "acme", providerLetter: "A" }],
    [{ id: "m1", provider: "acme", providerLabel: "Acme Labs", providerLetter: "Q" }, { providerLabel: "Acme Labs", providerLetter: "Q" }],
    [{ id: "claude-x", providerLabel: "Our Claude" }, { providerKey: "anthropic", providerLabel: "Our Claude", providerLetter: "A" }],
    [{ id: "gpt-5", speed: "fast" }, { speedLabel: "Fast" }],
  ])("%j", (record, expected) => {
    expect(describeModel(record)).toMatchObject(expected);
  });
});

describe("the picker's lists", () => {
  const models = [{ id: "claude-sonnet-4-6" }, { id: "gpt-5" }, { id: "claude-haiku-4-5" }, { id: "gemini-2.5-pro" }].map((r) => describeModel(r));

  it("groups by provider in the order each first occurs", () => {
    expect(groupByProvider(models).map((g) => [g.label, g.models.map((m) => m.id)])).toEqual([
      ["Anthropic", ["claude-sonnet-4-6", "claude-haiku-4-5"]],
      ["OpenAI", ["gpt-5"]],
      ["Google", ["gemini-2.5-pro"]],
    ]);
  });

  it.each([
    ["anthropic fast", ["claude-haiku-4-5"]],
    ["DEEP", ["gpt-5"]],
    ["  ", ["claude-sonnet-4-6", "gpt-5", "claude-haiku-4-5", "gemini-2.5-pro"]],
    ["sonnet google", []],
  ])("search %j keeps models holding every word", (search, ids) => {
    expect(models.filter((m) => modelMatches(m, search)).map((m) => m.id)).toEqual(ids);
  });

  it("matches agents on label, description and model", () => {
    const agent = { id: "a", label: "Board keeper", description: "Keeps the board tidy", model: "gpt-5" };
    expect(agentMatches(agent, "keeper tidy gpt")).toBe(true);
    expect(agentMatches(agent, "keeper sonnet")).toBe(false);
  });

  it("Enter picks the first agent, else the first model of the first group", () => {
    const agent = { id: "a", label: "A" };
    expect(firstChoice([agent], groupByProvider(models))).toEqual({ kind: "agent", agent });
    expect(firstChoice([], groupByProvider(models))).toMatchObject({ kind: "model", model: { id: "claude-sonnet-4-6" } });
    expect(firstChoice([], [])).toBeNull();
  });
});

describe("who may choose what", () => {
  const base = { busy: false, isNewChat: true, uploadPending: false, readOnly: false };
  it.each([
    [{ ...base }, true, true],
    [{ ...base, busy: true }, false, false],
    [{ ...base, isNewChat: false }, true, false],
    [{ ...base, isNewChat: false, agentId: "a" }, false, false],
    [{ ...base, agentId: "a", uploadPending: true }, false, false],
    [{ ...base, uploadPending: true }, true, false],
    [{ ...base, readOnly: true }, false, false],
  ])("%j: model %s, agent %s", (rules, model, agent) => {
    expect(canChooseModel(rules)).toBe(model);
    expect(canChooseAgent(rules)).toBe(agent);
  });

  it.each([
    [true, true, "Board keeper", "Change from Board keeper to another agent or model"],
    [true, false, "Board keeper", "Change from Board keeper to a model"],
    [true, true, null, "Select agent or model"],
    [true, false, null, "Select model"],
    [false, false, "Board keeper", "Chatting with Board keeper"],
    [false, false, null, "Select model"],
  ])("title: allowed %s, agents %s, agent %s", (allowed, agents, label, title) => {
    expect(pickerTitle(allowed, agents, label)).toBe(title);
  });
});
