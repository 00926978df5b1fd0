#pragma once
// The application's command table: every feature's own table, merged. A feature adds a command to its
// table (`account_commands()`, `api_commands()`, ...); only a new feature adds a line here.

#include <string_view>
#include <vector>

#include "commands/dispatch.hpp"

namespace mireva {

// The 26 commands.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// False when the name is none of the 26 (the host then refuses the call).
bool dispatch_invoke(App& app, CommandCall& call);

}  // namespace mireva
