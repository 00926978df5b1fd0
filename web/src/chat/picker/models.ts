// How a model record from the service is presented: provider, speed, cost, context and display name, and the
// picker's grouping and search over models and agents.
import { isJsonObject } from "../../kit/json";

export interface AttachmentCapability {
  modes?: string[];
  mimeTypes?: string[];
}

export interface ModelRecord {
  id: string;
  label?: string;
  provider?: string;
  providerLabel?: string;
  providerLetter?: string;
  speed?: string;
  cost?: string;
  relativeCost?: number;
  context?: string;
  contextTokens?: number;
  description?: string;
  capabilities?: { attachments?: Record<string, AttachmentCapability> };
}

export type Speed = "fast" | "med" | "slow";

export interface PresentedModel {
  id: string;
  providerKey: string;
  providerLabel: string;
  providerLetter: string;
  speed: Speed;
  speedLabel: string;
  cost: string;
  context: string;
  displayName: string;
  description?: string;
  record: ModelRecord;
}

export interface AgentSummary {
  id: string;
  label: string;
  description?: string;
  model?: string;
}

const PROVIDERS: Record<string, [label: string, letter: string]> = {
  anthropic: ["Anthropic", "A"],
  openai: ["OpenAI", "O"],
  google: ["Google", "G"],
  deepseek: ["DeepSeek", "D"],
  meta: ["Meta", "M"],
  moonshot: ["Moonshot AI", "M"],
  nvidia: ["NVIDIA", "N"],
  qwen: ["Qwen", "Q"],
  xiaomi: ["Xiaomi", "X"],
  zai: ["ZAI", "Z"],
  other: ["Other", "M"],
};

export const SPEED_LABELS: Record<Speed, string> = { fast: "Fast", med: "Balanced", slow: "Deep" };

const has = (id: string, ...parts: string[]) => parts.some((part) => id.includes(part));

function providerKeyOf(record: ModelRecord, id: string): string {
  if (record.provider) return record.provider;
  if (has(id, "claude", "anthropic")) return "anthropic";
  if (has(id, "deepseek")) return "deepseek";
  if (has(id, "gpt", "o1", "o3", "o4", "openai")) return "openai";
  if (has(id, "gemini", "gemma", "google")) return "google";
  if (has(id, "nemotron", "nvidia")) return "nvidia";
  if (id.startsWith("xiaomimimo/") || has(id, "mimo", "xiaomi")) return "xiaomi";
  if (has(id, "llama", "meta")) return "meta";
  if (id.startsWith("moonshotai/") || has(id, "moonshot")) return "moonshot";
  if (has(id, "qwen")) return "qwen";
  if (has(id, "glm", "zai")) return "zai";
  return "other";
}

function speedOf(record: ModelRecord, id: string): Speed {
  if (record.speed === "fast" || record.speed === "med" || record.speed === "slow") return record.speed;
  if (id.startsWith("gpt-5.6") || id === "gpt-6-sol" || id === "gpt-6-luna" || has(id, "haiku", "mini", "flash", "70b")) {
    return "fast";
  }
  if (id === "gpt-6-astra" || id === "gpt-5" || has(id, "fable", "opus", "pro", "405b", "o4")) return "slow";
  return "med";
}

function costOf(record: ModelRecord, id: string, speed: Speed): string {
  if (record.cost) return record.cost;
  const relative = record.relativeCost;
  if (typeof relative === "number" && Number.isFinite(relative) && relative >= 1) {
    return "$".repeat(Math.min(5, Math.round(relative)));
  }
  if (id === "gpt-6-astra" || has(id, "fable")) return "$$$$$";
  if (has(id, "opus") || id === "gpt-5") return "$$$$";
  return speed === "slow" ? "$$$" : speed === "fast" ? "$" : "$$";
}

function contextOf(record: ModelRecord, id: string): string {
  if (record.context) return record.context;
  const tokens = record.contextTokens;
  if (typeof tokens === "number" && Number.isFinite(tokens) && tokens > 0) {
    return tokens >= 1_000_000 ? `${Math.round(tokens / 1_000_000)}M` : `${Math.round(tokens / 1_000)}k`;
  }
  if (has(id, "gemini", "gemma")) return "1M";
  if (id.startsWith("gpt-6") || id.startsWith("gpt-5.6")) return "1.05M";
  if (has(id, "gpt-5")) return "400k";
  if (has(id, "llama")) return "128k";
  return "200k";
}

const UPPER_WORDS = new Set(["ai", "api", "gpt", "glm", "oss"]);

/** "meta-llama/llama-3.1-70b-instruct" → "Llama 3.1 70b Instruct". */
export function prettyModelName(text: string): string {
  const last = text.split("/").pop() ?? text;
  return last
    .split(/[_:-]+/)
    .filter((word) => word !== "")
    .map((word) => {
      const lower = word.toLowerCase();
      if (UPPER_WORDS.has(lower)) return lower.toUpperCase();
      if (/^\d+[bB]$/.test(word)) return `${word.slice(0, -1)}b`;
      return word[0].toUpperCase() + word.slice(1);
    })
    .join(" ");
}

function displayNameOf(record: ModelRecord, lowerId: string): string {
  const label = record.label?.trim();
  const gemmaLabelIsId = lowerId.includes("gemma") && !!label && /^gemma[-_:]/i.test(label);
  if (label && label !== record.id && !gemmaLabelIsId) return label;
  return prettyModelName(label || record.id);
}

export function describeModel(record: ModelRecord): PresentedModel {
  const id = record.id.toLowerCase();
  const providerKey = providerKeyOf(record, id);
  const known = PROVIDERS[providerKey];
  const speed = speedOf(record, id);
  return {
    id: record.id,
    providerKey,
    providerLabel: record.providerLabel || (known ? known[0] : providerKey),
    providerLetter: record.providerLetter || (known ? known[1] : providerKey.charAt(0).toUpperCase()),
    speed,
    speedLabel: SPEED_LABELS[speed],
    cost: costOf(record, id, speed),
    context: contextOf(record, id),
    displayName: displayNameOf(record, id),
    description: record.description,
    record,
  };
}

/** The model records of the models answer (a JSON array); entries without an id are left out. */
export function readModels(raw: unknown): ModelRecord[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter((entry): entry is ModelRecord => isJsonObject(entry) && typeof entry.id === "string" && entry.id !== "");
}

export function readAgentSummaries(raw: unknown): AgentSummary[] {
  const list = isJsonObject(raw) && Array.isArray(raw.subagents) ? raw.subagents : [];
  return list.flatMap((entry) => {
    if (!isJsonObject(entry) || typeof entry.id !== "string" || !entry.id) return [];
    return [
      {
        id: entry.id,
        label: typeof entry.label === "string" ? entry.label : "",
        description: typeof entry.description === "string" ? entry.description : undefined,
        model: typeof entry.model === "string" ? entry.model : undefined,
      },
    ];
  });
}

export interface ProviderGroup {
  key: string;
  label: string;
  letter: string;
  models: PresentedModel[];
}

/** Models grouped by provider, the groups in the order each provider first occurs in the list. */
export function groupByProvider(models: PresentedModel[]): ProviderGroup[] {
  const groups = new Map<string, ProviderGroup>();
  for (const model of models) {
    let group = groups.get(model.providerKey);
    if (!group) {
      group = { key: model.providerKey, label: model.providerLabel, letter: model.providerLetter, models: [] };
      groups.set(model.providerKey, group);
    }
    group.models.push(model);
  }
  return [...groups.values()];
}

function searchWords(search: string): string[] {
  return search.toLowerCase().split(/\s+/).filter((word) => word !== "");
}

const containsAll = (haystack: string, words: string[]) => words.every((word) => haystack.includes(word));

export function modelMatches(model: PresentedModel, search: string): boolean {
  const haystack = [model.displayName, model.id, model.providerLabel, model.speedLabel].join(" ").toLowerCase();
  return containsAll(haystack, searchWords(search));
}

export function agentMatches(agent: AgentSummary, search: string): boolean {
  const haystack = [agent.label, agent.description ?? "", agent.model ?? ""].join(" ").toLowerCase();
  return containsAll(haystack, searchWords(search));
}

export interface PickerRules {
  busy: boolean;
  isNewChat: boolean;
  agentId?: string;
  uploadPending: boolean;
  readOnly: boolean;
}

/** A model may be chosen while idle and either without an agent or in a new chat with no upload pending. */
export function canChooseModel(rules: PickerRules): boolean {
  if (rules.busy || rules.readOnly) return false;
  return !rules.agentId || (rules.isNewChat && !rules.uploadPending);
}

export function canChooseAgent(rules: PickerRules): boolean {
  return !rules.busy && !rules.readOnly && rules.isNewChat && !rules.uploadPending;
}

/** The picker trigger's title. */
export function pickerTitle(choiceAllowed: boolean, agentsOffered: boolean, agentLabel: string | null): string {
  if (choiceAllowed) {
    if (agentLabel) {
      return agentsOffered ? `Change from ${agentLabel} to another agent or model` : `Change from ${agentLabel} to a model`;
    }
    return agentsOffered ? "Select agent or model" : "Select model";
  }
  return agentLabel ? `Chatting with ${agentLabel}` : "Select model";
}

export function pickerPlaceholder(agentsOffered: boolean, modelsOffered: boolean): string {
  if (agentsOffered && modelsOffered) return "Search agents and models";
  return agentsOffered ? "Search agents" : "Search models";
}

/** What Enter in the search field picks: the first matching agent, else the first model of the first group. */
export function firstChoice(
  agents: AgentSummary[],
  groups: ProviderGroup[],
): { kind: "agent"; agent: AgentSummary } | { kind: "model"; model: PresentedModel } | null {
  if (agents.length > 0) return { kind: "agent", agent: agents[0] };
  const model = groups[0]?.models[0];
  return model ? { kind: "model", model } : null;
}
