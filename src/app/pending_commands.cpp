#include "app/pending_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "agents/agent_window_guards.hpp"
#include "commands/guards.hpp"

namespace mireva {
namespace {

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
        pending<UpdateRecordArgs>("sync_account_menu", main_shell_guard),
    };
}

}  // namespace mireva
