#pragma once
// Placing, showing and resetting the main window for its launcher layouts, and the start-up watchdog that
// makes sure something is on screen after launch.

#include <cstdint>
#include <optional>

#include "kernel/result.hpp"
#include "launcher/launcher_state.hpp"
#include "platform/host.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

// The layout of the main window for a mode on a monitor's work area (physical pixels).
WindowLayout launcher_window_layout(const MonitorArea& area, LauncherMode mode);

// Main thread. Places a window for a layout on its monitor.
Result<void> place_launcher_window(Host& host, const char* label, LauncherMode mode);
// Main thread. Shows, unminimizes and focuses a window.
Result<void> show_and_focus_window(Host& host, const char* label);

// Places the hidden main window for the account layout when no layout is set and the native launcher is
// not active. Posted to the main thread (run at once when called there); a failed post is dropped.
void queue_launcher_window_placement(App& app);

// Sets the layout to none and hides the main window; with an epoch, only when the current layout was set
// under that epoch. Posted like the placement.
void queue_shell_window_reset(App& app, std::optional<std::uint64_t> session_epoch);

// After 20 s shows the main window when nothing else was shown.
rt::Task<void> startup_watchdog(App& app);
// Main thread. The watchdog's step: true when it showed the main window; false when something is already
// shown (the native launcher, a launcher layout, or the window itself).
Result<bool> show_main_if_nothing_shown(App& app);

}  // namespace mireva
