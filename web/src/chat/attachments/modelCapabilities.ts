import { useEffect, useMemo, useState } from "react";
import { DesktopApiError } from "../../bridge/fetchJson";
import { isObject } from "../records";
import type { ModelCapabilities } from "./rules";

export interface ModelFacts {
  label: string;
  capabilities: ModelCapabilities;
}

let modelList: Promise<unknown[]> | null = null;

/** The service's model list, asked for once per page; a failure lets the next caller ask again. */
export function loadModelList(load: () => Promise<Response> = () => fetch("/api/llm/v1/models")): Promise<unknown[]> {
  if (!modelList) {
    modelList = (async () => {
      const response = await load();
      if (!response.ok) throw new DesktopApiError(`Request failed: ${response.status}`, response.status);
      const answer: unknown = await response.json();
      return Array.isArray(answer) ? answer : [];
    })();
    modelList.catch(() => {
      modelList = null;
    });
  }
  return modelList;
}

export function forgetModelList(): void {
  modelList = null;
}

/** What the list says of one model: its label and what it reads (nothing, when the list does not name it). */
export function modelFactsOf(list: unknown[], model: string): ModelFacts {
  const record = list.find((entry) => isObject(entry) && entry.id === model);
  if (!isObject(record)) return { label: model, capabilities: {} };
  const label = typeof record.label === "string" && record.label ? record.label : model;
  const capabilities = isObject(record.capabilities) ? (record.capabilities as ModelCapabilities) : {};
  return { label, capabilities };
}

/** The facts of the chosen model; null while the list loads (or could not be loaded). */
export function useModelFacts(model: string): ModelFacts | null {
  const [list, setList] = useState<unknown[] | null>(null);
  useEffect(() => {
    let live = true;
    loadModelList().then(
      (loaded) => live && setList(loaded),
      (error: unknown) => console.warn("Could not load the model list", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return useMemo(() => (list ? modelFactsOf(list, model) : null), [list, model]);
}
