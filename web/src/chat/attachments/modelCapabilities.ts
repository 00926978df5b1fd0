import { useEffect, useMemo } from "react";
import useSWR from "swr";
import { fetchOrStatus, LIST_CACHE_OPTIONS } from "../listFetch";
import { MODELS_KEY } from "../picker/usePickerData";
import { isJsonObject } from "../../kit/json";
import type { ModelCapabilities } from "./rules";

export interface ModelFacts {
  label: string;
  capabilities: ModelCapabilities;
}

/** The agent record's address: an agent may say itself what its files may be. */
export function agentRecordKey(agentId: string): string {
  return `/api/subagents/${encodeURIComponent(agentId)}`;
}

/**
 * What the composer knows of the model that will answer: its label from the model list, and what it reads,
 * from the agent's record when an agent answers and its record says, else from the model list (nothing,
 * when neither names it).
 */
export function modelFactsOf(list: unknown, model: string, agentRecord?: unknown): ModelFacts {
  const models = Array.isArray(list) ? list : [];
  const record = models.find((entry) => isJsonObject(entry) && entry.id === model);
  const label = isJsonObject(record) && typeof record.label === "string" && record.label ? record.label : model;
  const agent = isJsonObject(agentRecord) && isJsonObject(agentRecord.subagent) ? agentRecord.subagent : null;
  const capabilities =
    agent && isJsonObject(agent.capabilities)
      ? agent.capabilities
      : isJsonObject(record) && isJsonObject(record.capabilities)
        ? record.capabilities
        : {};
  return { label, capabilities: capabilities as ModelCapabilities };
}

// An agent record is never shown for another agent while the new one loads.
const AGENT_RECORD_OPTIONS = { ...LIST_CACHE_OPTIONS, keepPreviousData: false } as const;

/**
 * The facts of the chosen model; null while they load or after the model list failed. The list lives in the
 * data cache of the account's session, so another account or deployment never sees it; a failed list is
 * asked for again when a composer mounts, or when `opening` changes (the chat shown again).
 */
export function useModelFacts(model: string, agentId: string | undefined, opening?: unknown): ModelFacts | null {
  const models = useSWR(MODELS_KEY, fetchOrStatus, LIST_CACHE_OPTIONS);
  const agent = useSWR(agentId ? agentRecordKey(agentId) : null, fetchOrStatus, AGENT_RECORD_OPTIONS);
  const retry = models.mutate;
  const failed = models.error !== undefined && models.data === undefined;
  useEffect(() => {
    if (failed) void retry();
    // Only a new opening asks again; the failure itself is shown as "Loading file support".
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opening]);
  const agentPending = agentId !== undefined && agent.data === undefined && agent.error === undefined;
  return useMemo(
    () => (models.data === undefined || agentPending ? null : modelFactsOf(models.data, model, agent.error ? undefined : agent.data)),
    [models.data, agentPending, model, agent.data, agent.error],
  );
}
