#pragma once
// The main window's launcher layouts as the page asks for them: `set_launcher_mode` applies a layout and,
// for the account and agent layouts, begins a launch presentation that keeps the window invisible until
// the page reports with `launcher_ready` that it has drawn. Whatever goes wrong, the window is shown: a
// failed presentation shows it unanimated, and so does a watchdog when `launcher_ready` never comes.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_args.hpp"
#include "commands/dispatch.hpp"
#include "kernel/result.hpp"
#include "launch_presentation/launch_control.hpp"
#include "launcher/launcher_state.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

struct LauncherModeArgs {
    std::string mode;
    std::uint64_t revision = 0;
    void read(CommandArgs& in) {
        in.read_one_of("mode", mode, {"account", "collapsed", "expanded", "agent"});
        in.read("revision", revision);
    }
};

struct LauncherRevisionArgs {
    std::uint64_t revision = 0;
    void read(CommandArgs& in) { in.read("revision", revision); }
};

rt::Task<CommandAnswer> set_launcher_mode(App& app, CommandContext<LauncherModeArgs> context);
rt::Task<CommandAnswer> launcher_ready(App& app, CommandContext<LauncherRevisionArgs> context);

// The main-thread steps behind the commands, for the commands and their tests.

// Applies a layout of revision R under epoch E. None: done (nothing to present); a ticket: the window is
// hidden and placed, and a presentation of it is parked waiting for its pending launch.
Result<std::optional<LaunchTicket>> apply_launcher_mode(App& app, LauncherMode mode, std::uint64_t revision,
                                                        std::uint64_t session_epoch);

// Shows the main window without the animation when the presentation of that revision and epoch has not
// finished; true when it did. Logs why.
rt::Task<bool> show_launcher_window(App& app, std::uint64_t revision, std::uint64_t session_epoch, std::string reason);

// After the app's launcher watchdog delay, shows the layout of that revision unanimated if it is still hidden.
rt::Task<void> launcher_watchdog(App& app, std::uint64_t revision, std::uint64_t session_epoch);

}  // namespace mireva
