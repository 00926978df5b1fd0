#pragma once
// The bodies of the commands the shell answers itself, at once on the main thread.

#include <vector>

#include "commands/dispatch.hpp"

namespace mireva {

// {apiBaseUrl, nativeLauncher, deployments, canAddDeployments}
CommandAnswer desktop_config(App& app, const CommandContext<>& context);
// {name, version, build, updatesEnabled, update}
CommandAnswer about_info(App& app, const CommandContext<>& context);
// Starts a manual update check unless one is under way; the page learns the outcome from status events.
CommandAnswer check_for_updates(App& app, const CommandContext<>& context);
CommandAnswer install_update_command(App& app, const CommandContext<>& context);

// The shell's own commands, for the application's table.
std::vector<CommandSpec> shell_commands();

}  // namespace mireva
