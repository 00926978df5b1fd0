#pragma once
// Placing, showing and resetting the main window for its launcher layouts, and the start-up watchdog that
// makes sure something is on screen after launch.

#include <cstdint>
#include <optional>
#include <string>

#include "kernel/result.hpp"
#include "launcher/launcher_state.hpp"
#include "platform/host.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

inline constexpr const char* kLauncherStateUnavailableText = "Launcher state unavailable";
inline constexpr const char* kLauncherWindowUnavailableText = "Launcher window unavailable";
inline constexpr const char* kLauncherWindowUpdateText = "Could not update the launcher window";
inline constexpr const char* kLauncherChangedText = "The launcher changed while opening this window. Please try again.";

// The mode's text as pages send it ("account", ...) and its name in log lines ("Account", ...).
std::optional<LauncherMode> launcher_mode_from_text(const std::string& text);
const char* launcher_mode_log_name(LauncherMode mode);
const char* launcher_mode_title(LauncherMode mode);

// The layout of the main window for a mode on a monitor's work area (physical pixels).
WindowLayout launcher_window_layout(const MonitorArea& area, LauncherMode mode);

// The placement key of the shell window: the agent chat is remembered per account (scope = the account
// key), every other layout per deployment (scope = the API base URL text).
std::string shell_window_placement_key(LauncherMode mode, const std::string& scope);

// Main thread. Places a window for a layout on its monitor.
Result<void> place_launcher_window(Host& host, const char* label, LauncherMode mode);
// Main thread. Shows, unminimizes and focuses a window.
Result<void> show_and_focus_window(Host& host, const char* label);

// Any thread. Makes every ticket of the shell window stale and cancels its parked presentation.
void cancel_shell_launch(App& app);

// Places the hidden main window for the account layout when no presentation is tracked and the native
// launcher is not active. Posted to the main thread (run at once when called there); a failed post is dropped.
void queue_launcher_window_placement(App& app);

// Sets the phase to none (the agent layout falls back to expanded), cancels the shell window's presentation,
// stops tracking and hides the main window; with an epoch, only when the presentation was begun under that
// epoch. Posted like the placement.
void queue_shell_window_reset(App& app, std::optional<std::uint64_t> session_epoch);

// After 20 s shows the main window when nothing else was shown.
rt::Task<void> startup_watchdog(App& app);
// Main thread. The watchdog's step: true when it showed the main window; false when something is already
// shown (the native launcher, a launcher layout, or the window itself).
Result<bool> show_main_if_nothing_shown(App& app);

// The session epoch of the signed-in account (0 before the account service exists). Any thread.
std::uint64_t current_session_epoch(const App& app);

// True when the main window is in the agent layout. Any thread.
bool is_main_in_agent_layout(App& app);

}  // namespace mireva
