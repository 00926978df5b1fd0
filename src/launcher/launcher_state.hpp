#pragma once
// The main window's launcher layout state.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace mireva {

enum class LauncherMode { account, collapsed, expanded, agent };

enum class LauncherPhase { presenting, attached, finishing, shown, none };

struct LauncherLayoutState {
    LauncherMode mode = LauncherMode::account;
    LauncherPhase phase = LauncherPhase::none;
    std::optional<std::uint64_t> generation;
    std::optional<std::uint64_t> epoch;
    std::uint64_t highest_revision = 0;
    std::optional<std::uint64_t> agent_epoch;
    bool shown = false;  // a layout was shown at least once; read by the start-up watchdog
};

struct LauncherState {
    std::atomic<std::uint64_t> launch_generation{0};
    std::mutex mutex;  // guards layout
    LauncherLayoutState layout;
};

}  // namespace mireva
