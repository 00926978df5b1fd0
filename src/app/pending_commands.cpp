/*
 * Builds the table of commands whose handler is not_available_yet. Each entry pairs a command name
 * with an argument struct, whose read method pulls named fields from CommandArgs, and with a
 * caller guard. task_command ties the three together, so arguments are read and the guard runs
 * exactly as for a real command.
 */
#include "app/pending_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "agents/agent_window_guards.hpp"
#include "api/api_request.hpp"
#include "commands/guards.hpp"
#include "fennelwick/hosted_window_guards.hpp"

namespace mireva {
namespace {

struct LauncherModeArgs {
    std::string mode;
    std::uint64_t revision = 0;
    void read(CommandArgs& in) {
        // read_one_of is given the only four mode strings this command accepts.
        in.read_one_of("mode", mode, {"account", "collapsed", "expanded", "agent"});
        in.read("revision", revision);
    }
};

struct RevisionArgs {
    std::uint64_t revision = 0;
    void read(CommandArgs& in) { in.read("revision", revision); }
};

struct UpdateRecordArgs {
    // The update record is kept as raw JSON; no field inside it is checked here.
    nlohmann::json update;
    void read(CommandArgs& in) { in.read("update", update); }
};

struct OpenFennelwickArgs {
    std::string fennelwick_id;
    std::uint64_t session_epoch = 0;
    // The title is optional here, while OpenAgentWindowArgs reads it as a plain string.
    std::optional<std::string> title;
    void read(CommandArgs& in) {
        in.read("fennelwickId", fennelwick_id);
        in.read("sessionEpoch", session_epoch);
        in.read("title", title);
    }
};

struct SessionEpochArgs {
    std::uint64_t session_epoch = 0;
    void read(CommandArgs& in) { in.read("sessionEpoch", session_epoch); }
};

struct OpenAgentWindowArgs {
    std::string fennelwick_id;
    std::string title;
    std::uint64_t session_epoch = 0;
    void read(CommandArgs& in) {
        in.read("fennelwickId", fennelwick_id);
        in.read("title", title);
        in.read("sessionEpoch", session_epoch);
    }
};

struct GuestRequestArgs {
    ApiRequest request;
    // ApiRequest is read through the free function read_arg rather than CommandArgs::read, the
    // only struct in this table read that way.
    void read(CommandArgs& in) { read_arg(in, "request", request); }
};

struct ReadyArgs {
    bool ready = false;
    void read(CommandArgs& in) { in.read("ready", ready); }
};

// Every pending command has this shape; only the Args type, the name and the guard differ.
template <class Args>
CommandSpec pending(std::string_view name, CallerGuard guard) {
    return task_command<Args>(name, guard, not_available_yet<Args>);
}

}  // namespace

// list_fennelwick_windows is the one entry on shell_or_agent_epoch_guard, and the three
// fennelwick_* page commands use hosted_window_guard.
std::vector<CommandSpec> pending_commands() {
    return {
        pending<LauncherModeArgs>("set_launcher_mode", main_shell_guard),
        pending<RevisionArgs>("launcher_ready", main_shell_guard),
        pending<UpdateRecordArgs>("sync_native_launcher", main_shell_guard),
        pending<OpenFennelwickArgs>("open_fennelwick", main_shell_guard),
        pending<SessionEpochArgs>("list_fennelwick_windows", shell_or_agent_epoch_guard),
        pending<OpenAgentWindowArgs>("open_agent_window", main_shell_guard),
        pending<NoArgs>("agent_window_session", agent_window_guard),
        pending<NoArgs>("fennelwick_bootstrap", hosted_window_guard),
        pending<GuestRequestArgs>("fennelwick_request", hosted_window_guard),
        pending<ReadyArgs>("fennelwick_ready", hosted_window_guard),
    };
}

}  // namespace mireva
