#pragma once
// The agent windows' own commands: `open_agent_window` (the main page opens or re-presents the agent window
// of a mini-app), `agent_window_session` (the agent page asks what it is bound to) and `agent_window_ready` (the
// agent page can take what the person types: the keys its window held until then reach it).

#include <vector>

#include "commands/dispatch.hpp"

namespace mireva {

inline constexpr const char* kAgentRetryText = "Your account changed. Please retry.";
inline constexpr const char* kAgentSignInText = "Sign in to Mireva to use this agent.";

std::vector<CommandSpec> agent_commands();

}  // namespace mireva
