import ExpandMore from "@mui/icons-material/ExpandMore";
import SmartToyOutlined from "@mui/icons-material/SmartToyOutlined";
import Avatar from "@mui/material/Avatar";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import InputBase from "@mui/material/InputBase";
import MenuItem from "@mui/material/MenuItem";
import Popover from "@mui/material/Popover";
import Typography from "@mui/material/Typography";
import { type KeyboardEvent, type ReactNode, useEffect, useMemo, useRef, useState } from "react";
import { desktopTokens } from "../../kit";
import {
  type AgentSummary,
  agentMatches,
  canChooseAgent,
  canChooseModel,
  firstChoice,
  groupByProvider,
  modelMatches,
  pickerPlaceholder,
  type PickerRules,
  pickerTitle,
  type PresentedModel,
} from "./models";

export interface ModelPickerProps {
  models: PresentedModel[];
  agents: AgentSummary[];
  model: string;
  agentLabel: string | null;
  rules: PickerRules;
  onModel: (model: PresentedModel) => void;
  onAgent: (agent: AgentSummary) => void;
}

function Heading({ children }: { children: ReactNode }) {
  return (
    <Typography sx={{ px: 1.5, pt: 1, pb: 0.5, fontSize: 11, fontWeight: 600, color: desktopTokens.text.muted, textTransform: "uppercase" }}>
      {children}
    </Typography>
  );
}

/** The composer's model and agent picker; Ctrl-K (Cmd-K) opens and closes it while a choice is allowed. */
export function ModelPicker({ models, agents, model, agentLabel, rules, onModel, onAgent }: ModelPickerProps) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const modelsOffered = canChooseModel(rules);
  const agentsOffered = canChooseAgent(rules);
  const allowed = modelsOffered || agentsOffered;
  // The chat opens with its own model (from its snapshot); afterwards the trigger shows the user's choice.
  const current = models.find((m) => m.id === model);
  const title = pickerTitle(allowed, agentsOffered, agentLabel);

  const latestAllowed = useRef(allowed);
  latestAllowed.current = allowed;
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key.toLowerCase() !== "k" || !(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      if (!latestAllowed.current) return;
      event.preventDefault();
      setOpen((value) => !value);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  useEffect(() => {
    if (!allowed) setOpen(false);
  }, [allowed]);
  useEffect(() => {
    if (!open) setSearch("");
  }, [open]);

  const shownAgents = useMemo(() => (agentsOffered ? agents.filter((a) => agentMatches(a, search)) : []), [agents, agentsOffered, search]);
  const groups = useMemo(() => (modelsOffered ? groupByProvider(models.filter((m) => modelMatches(m, search))) : []), [models, modelsOffered, search]);

  const pickModel = (chosen: PresentedModel) => {
    onModel(chosen);
    setOpen(false);
  };
  const pickAgent = (chosen: AgentSummary) => {
    onAgent(chosen);
    setOpen(false);
  };
  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    const choice = firstChoice(shownAgents, groups);
    if (choice?.kind === "agent") pickAgent(choice.agent);
    else if (choice?.kind === "model") pickModel(choice.model);
  };

  const triggerText = agentLabel ?? current?.displayName ?? model;
  return (
    <>
      <Button
        ref={anchor}
        size="small"
        title={title}
        aria-label={title}
        aria-haspopup="dialog"
        aria-expanded={open}
        disabled={!allowed}
        onClick={() => setOpen((value) => !value)}
        startIcon={agentLabel ? <SmartToyOutlined fontSize="small" /> : undefined}
        endIcon={allowed ? <ExpandMore fontSize="small" /> : undefined}
        sx={{ textTransform: "none", color: desktopTokens.text.secondary, fontSize: 12, minWidth: 0, "&.Mui-disabled": { color: desktopTokens.text.muted } }}
        data-testid="model-picker-trigger"
      >
        {triggerText}
      </Button>
      <Popover
        open={open}
        anchorEl={anchor.current}
        onClose={() => setOpen(false)}
        anchorOrigin={{ vertical: "top", horizontal: "left" }}
        transformOrigin={{ vertical: "bottom", horizontal: "left" }}
        slotProps={{ paper: { role: "dialog", "aria-label": "Choose agent or model", sx: { width: 340, maxHeight: 420, display: "flex", flexDirection: "column" } } }}
      >
        <Box sx={{ p: 1, borderBottom: `1px solid ${desktopTokens.border.default}` }}>
          <InputBase
            autoFocus
            fullWidth
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            onKeyDown={onSearchKey}
            placeholder={pickerPlaceholder(agentsOffered, modelsOffered)}
            inputProps={{ "aria-label": pickerPlaceholder(agentsOffered, modelsOffered) }}
            sx={{ fontSize: 13, px: 1 }}
          />
        </Box>
        <Box sx={{ overflowY: "auto", pb: 1 }} data-testid="model-picker-list">
          {agentLabel && (
            <>
              <Heading>Current agent</Heading>
              <MenuItem disabled sx={{ fontSize: 13, opacity: "1 !important" }}>
                {agentLabel}
              </MenuItem>
            </>
          )}
          {shownAgents.length > 0 && <Heading>Team</Heading>}
          {shownAgents.map((agent) => (
            <MenuItem key={agent.id} onClick={() => pickAgent(agent)} sx={{ display: "block" }} data-testid="picker-agent">
              <Typography sx={{ fontSize: 13 }}>{agent.label || "Agent"}</Typography>
              {agent.description && <Typography noWrap sx={{ fontSize: 11, color: desktopTokens.text.muted }}>{agent.description}</Typography>}
            </MenuItem>
          ))}
          {groups.map((group) => (
            <Box key={group.key}>
              <Heading>{group.label}</Heading>
              {group.models.map((m) => (
                <MenuItem key={m.id} selected={m.id === model} onClick={() => pickModel(m)} sx={{ gap: 1 }} data-testid="picker-model">
                  <Avatar sx={{ width: 20, height: 20, fontSize: 11, bgcolor: desktopTokens.background.cardHover, color: desktopTokens.text.primary }}>{m.providerLetter}</Avatar>
                  <Typography noWrap sx={{ flex: 1, fontSize: 13 }}>{m.displayName}</Typography>
                  <Typography sx={{ fontSize: 11, color: desktopTokens.text.muted }}>{`${m.speedLabel} · ${m.cost} · ${m.context}`}</Typography>
                </MenuItem>
              ))}
            </Box>
          ))}
          {search.trim() !== "" && shownAgents.length === 0 && groups.length === 0 && (
            <Typography sx={{ px: 1.5, py: 1, fontSize: 13, color: desktopTokens.text.muted }}>{`No matches for "${search}"`}</Typography>
          )}
        </Box>
      </Popover>
    </>
  );
}
