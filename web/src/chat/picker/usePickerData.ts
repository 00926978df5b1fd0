import { useMemo } from "react";
import useSWR from "swr";
import { fetchOrStatus, LIST_CACHE_OPTIONS } from "../listFetch";
import type { Turn } from "../records";
import { hasDelegation } from "../tools";
import { type AgentSummary, describeModel, type PresentedModel, readAgentSummaries, readModels } from "./models";

export const MODELS_KEY = "/api/llm/v1/models";
export const AGENT_SUMMARIES_KEY = "/api/subagents?view=summary";

/** The model list, and the agent summaries when `loadAgents` (a new chat that is not read-only). */
export function usePickerData(loadAgents: boolean): { models: PresentedModel[]; agents: AgentSummary[]; error: string | null } {
  const models = useSWR(MODELS_KEY, fetchOrStatus, LIST_CACHE_OPTIONS);
  const agents = useSWR(loadAgents ? AGENT_SUMMARIES_KEY : null, fetchOrStatus, LIST_CACHE_OPTIONS);
  const presented = useMemo(() => readModels(models.data).map(describeModel), [models.data]);
  const summaries = useMemo(() => readAgentSummaries(agents.data), [agents.data]);
  const failure = models.error ?? agents.error;
  return {
    models: presented,
    agents: loadAgents ? summaries : [],
    error: failure ? (failure instanceof Error ? failure.message : String(failure)) : null,
  };
}

/**
 * The labels of the workspace's agents by id, for the transcript's delegation steps; asked for only once a
 * turn delegates.
 */
export function useAgentLabels(turns: Turn[]): ReadonlyMap<string, string> {
  const delegates = useMemo(() => hasDelegation(turns), [turns]);
  const { data } = useSWR(delegates ? AGENT_SUMMARIES_KEY : null, fetchOrStatus, LIST_CACHE_OPTIONS);
  return useMemo(() => new Map(readAgentSummaries(data).flatMap((agent) => (agent.label ? [[agent.id, agent.label] as const] : []))), [data]);
}
