#pragma once
// The launcher's page commands.

#include <vector>

#include "commands/dispatch.hpp"

namespace mireva {

std::vector<CommandSpec> launcher_commands();

}  // namespace mireva
