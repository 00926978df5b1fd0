/*
 * Builds the single command table from every feature's list, stops on duplicate names, and serves
 * lookup and dispatch from that one table.
 */
#include "app/app_commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "account/auth_commands.hpp"
#include "agents/agent_commands.hpp"
#include "api/cloud_commands.hpp"
#include "app/shell_commands.hpp"
#include "deployment_changes/deployment_commands.hpp"
#include "fennelwick/availability_command.hpp"
#include "launcher/launcher_commands.hpp"
#include "menu/menu_commands.hpp"

namespace mireva {
namespace {

std::vector<CommandSpec> merge_command_tables() {
    std::vector<CommandSpec> table;
    // The order of the parts sets the order of the table.
    for (auto part : {shell_commands(), account_commands(), api_commands(), deployment_commands(),
                      fennelwick_commands(), agent_commands(), launcher_commands(), menu_commands()}) {
        for (auto& spec : part) table.push_back(std::move(spec));
    }
    // Two features claiming one name is a build mistake that would silently shadow a command.
    std::set<std::string_view> names;
    for (const auto& spec : table) {
        // A duplicate name aborts the process the first time the table is used.
        if (!names.insert(spec.name).second) {
            std::fprintf(stderr, "Command %.*s is registered twice\n", static_cast<int>(spec.name.size()),
                         spec.name.data());
            std::abort();
        }
    }
    return table;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
    // Built once on the first call; later calls return the same table.
    static const std::vector<CommandSpec> table = merge_command_tables();
    return table;
}

const CommandSpec* find_command(std::string_view name) { return find_command_in(command_table(), name); }

// The result of dispatch_command is passed through unchanged.
bool dispatch_invoke(App& app, CommandCall& call) { return dispatch_command(app, command_table(), call); }

}  // namespace mireva
