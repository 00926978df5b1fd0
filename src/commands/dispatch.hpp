#pragma once
// The command dispatcher: every admitted page command, by name, either runs at once on the main thread
// (five commands) or as a task on the run time (the others). Each reads its arguments first, then runs its
// caller guard, then its body.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agent_windows.hpp"
#include "fennelwick/fennelwick_host.hpp"
#include "kernel/result.hpp"
#include "platform/host.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

enum class ArgType { text, optional_text, u64, boolean, text_list, record, launcher_mode, api_request };

struct ArgSpec {
    const char* key;
    ArgType type;
};

enum class CallerGuard {
    main_shell,            // require_main_shell
    about_window,          // require_about_window
    shell_or_agent_epoch,  // require_shell_or_agent_window with the session-epoch test
    shell_or_agent,        // require_shell_or_agent_window without it
    agent_window,          // agent_window_access
    hosted_window,         // hosted_window_access, then the same-account check
};

// What a command body receives once its arguments are read and its guard admitted the caller.
struct CommandContext {
    WebviewRef caller;
    nlohmann::json args;                      // the arguments as read (only declared keys)
    std::optional<AgentWindowEntry> agent;    // the caller's agent-window entry, for agent_window
    std::optional<HostedWindowEntry> hosted;  // the caller's hosted-window entry, for hosted_window
};

using CommandAnswer = Result<nlohmann::ordered_json>;
using InlineBody = CommandAnswer (*)(App& app, const CommandContext& context);
using TaskBody = rt::Task<CommandAnswer> (*)(App& app, CommandContext context);

struct CommandSpec {
    std::string_view name;
    bool runs_inline;
    CallerGuard guard;
    std::vector<ArgSpec> args;
    InlineBody inline_body = nullptr;
    TaskBody task_body = nullptr;
};

// The 26 commands.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Reads the arguments in declared order; the first refusal names the command and the key.
Result<nlohmann::json> read_command_args(const CommandSpec& spec, const nlohmann::json& args);

// False when the name is none of the 26 (the host then refuses the call).
bool dispatch_invoke(App& app, CommandCall& call);

// The answer of commands whose bodies are not built yet.
inline constexpr const char* kNotAvailableYetText = "This part of Mireva Desktop is not available yet.";

}  // namespace mireva
