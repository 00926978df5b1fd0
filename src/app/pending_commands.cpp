#include "app/pending_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "agents/agent_window_guards.hpp"
#include "commands/guards.hpp"

namespace mireva {
namespace {

struct LauncherModeArgs {
    std::string mode;
    std::uint64_t revision = 0;
    void read(CommandArgs& in) {
        in.read_one_of("mode", mode, {"account", "collapsed", "expanded", "agent"});
        in.read("revision", revision);
    }
};

struct RevisionArgs {
    std::uint64_t revision = 0;
    void read(CommandArgs& in) { in.read("revision", revision); }
};

struct UpdateRecordArgs {
    nlohmann::json update;
    void read(CommandArgs& in) { in.read("update", update); }
};

template <class Args>
CommandSpec pending(std::string_view name, CallerGuard guard) {
    return task_command<Args>(name, guard, not_available_yet<Args>);
}

}  // namespace

std::vector<CommandSpec> pending_commands() {
    return {
        pending<LauncherModeArgs>("set_launcher_mode", main_shell_guard),
        pending<RevisionArgs>("launcher_ready", main_shell_guard),
        pending<UpdateRecordArgs>("sync_native_launcher", main_shell_guard),
        pending<UpdateRecordArgs>("sync_account_menu", main_shell_guard),
    };
}

}  // namespace mireva
