/*
 * Registers the launcher's three page commands, each a task command that pairs its name and
 * argument type with main_shell_guard and a handler from the launcher modes or native launcher
 * code.
 */
#include "launcher/launcher_commands.hpp"

#include "commands/guards.hpp"
#include "launcher/launcher_modes.hpp"
#include "launcher/native_launcher.hpp"

namespace mireva {

std::vector<CommandSpec> launcher_commands() {
    return {
        task_command<LauncherModeArgs>("set_launcher_mode", main_shell_guard, set_launcher_mode),
        task_command<LauncherRevisionArgs>("launcher_ready", main_shell_guard, launcher_ready),
        task_command<NativeLauncherArgs>("sync_native_launcher", main_shell_guard, sync_native_launcher),
    };
}

}  // namespace mireva
