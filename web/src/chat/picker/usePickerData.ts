import { useMemo } from "react";
import useSWR from "swr";
import { fetchOrStatus, LIST_CACHE_OPTIONS } from "../history/historyApi";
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
