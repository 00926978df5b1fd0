#pragma once
// Commands the pages already call whose bodies are not built yet: they read their arguments and run their
// guard like any command, then answer that this part is not available. When a feature builds one, the
// entry moves from here into that feature's own table.

#include <vector>

#include "commands/dispatch.hpp"

namespace mireva {

std::vector<CommandSpec> pending_commands();

}  // namespace mireva
