#pragma once
// The launch presentation seen from a hosted window's open flow: a ticket that tells whether the request
// is still wanted, and the begin / attach / finish steps of the native overlay that draws the window into
// view. The native overlay is not wired to the core yet, so every presentation is refused (no token) and
// finishing shows, restores and focuses the window itself, which is what a refused presentation does.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;
class AuthService;

inline constexpr const char* kLaunchCancelledText = "The window launch was cancelled. Try opening it again.";
inline constexpr const char* kPrepareWindowText = "Could not prepare the window";
inline constexpr const char* kShowWindowText = "Could not show the window";

using LaunchGeneration = std::shared_ptr<std::atomic<std::uint64_t>>;

struct LaunchTicket {
    LaunchGeneration counter;
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::uint64_t generation = 0;
    std::uint64_t session_epoch = 0;
};

LaunchTicket new_launch_ticket(const LaunchGeneration& counter, std::uint64_t session_epoch);
// The account's epoch is the ticket's, the counter has not moved and nobody cancelled the request.
bool launch_ticket_current(const LaunchTicket& ticket, const AuthService& auth);

// The core's record of one presentation; `token` is absent when the native layer refused it.
struct PendingLaunch {
    std::optional<std::uint64_t> token;
    LaunchTicket ticket;
};

// A window yet to be created; fails only when the request went stale or the main thread is gone.
rt::Task<Result<PendingLaunch>> begin_launch(App& app, std::string placement_key, std::string title,
                                             LaunchTicket ticket);
rt::Task<Result<void>> attach_launch(App& app, PendingLaunch& pending, std::string label);
// The window's page is ready: without a token the window is shown, restored and focused here.
rt::Task<Result<void>> finish_launch(App& app, PendingLaunch& pending, std::string label);
void cancel_window_launch(App& app, std::uint64_t token);
void cancel_all_launches(App& app);

}  // namespace mireva
