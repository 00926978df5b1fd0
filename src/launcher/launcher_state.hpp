#pragma once
// The main window's launcher layout state: the layout last applied and where its presentation stands
// (behind `mutex`), and the shell window's presentation in progress (behind `parked_mutex`). Lock order:
// the native launcher state, then `mutex`, then `parked_mutex`.

#include <cstdint>
#include <mutex>
#include <optional>

#include "launch_presentation/launch_control.hpp"
#include "runtime/holder_aware_mutex.hpp"

namespace mireva {

enum class LauncherMode { account, collapsed, expanded, agent };

enum class LauncherPhase { presenting, attached, finishing, shown, none };

struct LauncherLayoutState {
    LauncherMode mode = LauncherMode::account;
    LauncherPhase phase = LauncherPhase::none;
    std::optional<std::uint64_t> generation;   // revision of the set_launcher_mode call that began the presentation
    std::optional<std::uint64_t> epoch;        // session epoch of that call
    std::uint64_t highest_revision = 0;        // from set_launcher_mode and native launcher snapshots
    std::optional<std::uint64_t> agent_epoch;  // epoch in which the agent layout was entered
    bool shown = false;                        // a layout was shown at least once; read by the start-up watchdog

    // The phase is not none and the presentation is the one of that revision and epoch.
    bool holds(std::uint64_t revision, std::uint64_t session_epoch) const {
        return phase != LauncherPhase::none && generation == revision && epoch == session_epoch;
    }
    bool in_flight(std::uint64_t revision, std::uint64_t session_epoch) const {
        return holds(revision, session_epoch) && phase != LauncherPhase::shown;
    }
};

// The shell window's presentation between set_launcher_mode and launcher_ready. Dropping it drops the
// pending launch, which cancels a presentation that still holds a token.
struct ParkedShellLaunch {
    bool token_recorded = false;         // begin_launch answered (with a token, or refused)
    std::optional<std::uint64_t> token;  // the presentation token, when the native layer gave one
    std::optional<PendingLaunch> pending;
    LaunchTicket ticket;
    std::uint64_t generation = 0;
};

struct LauncherState {
    // The shell window's launch generation: advanced by cancel_shell_launch.
    LaunchGenerationCounter launch_generation = new_launch_generation_counter();
    // Guards layout. A main-thread step that holds it may make the host report a scale change at once, and the
    // placement that follows asks whether its own thread holds the lock instead of locking it again.
    rt::HolderAwareMutex mutex;
    LauncherLayoutState layout;
    std::mutex parked_mutex;  // guards parked
    std::optional<ParkedShellLaunch> parked;
};

}  // namespace mireva
