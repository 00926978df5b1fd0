#pragma once
// The guards of commands that agent windows may call as well as the main shell.

#include <cstdint>
#include <optional>
#include <string>

#include "agents/agent_windows.hpp"
#include "commands/dispatch.hpp"
#include "kernel/result.hpp"
#include "platform/host.hpp"

namespace mireva {

inline constexpr const char* kAgentWindowGoneText = "This agent window is no longer available. Close it and ask again.";
inline constexpr const char* kAgentAccountChangedText = "Your account changed. Close this window and ask again.";

// A copy of the caller's registry entry: the label must be "agent-" and a path id, the page the
// application's own, and the window still registered.
Result<AgentWindowEntry> agent_window_access(AgentWindows& windows, const WebviewRef& caller,
                                             const std::optional<std::string>& committed_url);

// The main shell passes at once; otherwise the caller must be a registered agent window, and with the epoch
// test on, one registered under the given session epoch.
Result<void> require_shell_or_agent_window(AgentWindows& windows, const WebviewRef& caller,
                                           const std::optional<std::string>& committed_url, bool test_epoch,
                                           std::uint64_t session_epoch);

// As command guards: with the epoch test (the command carries `sessionEpoch`), without it, and the agent
// window alone.
Result<void> shell_or_agent_epoch_guard(App& app, const GuardInput& input);
Result<void> shell_or_agent_guard(App& app, const GuardInput& input);
Result<void> agent_window_guard(App& app, const GuardInput& input);

}  // namespace mireva
