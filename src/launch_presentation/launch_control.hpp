#pragma once
// The core's side of the launch presentation: the native overlay that draws a window into view. Tasks ask
// for a presentation (begin), hand it the window (attach) and tell it the page is ready (finish); each step
// runs the native entry point on the main thread after checking the request's launch ticket, so nothing
// continues after the session changed, the owner moved on or the request was cancelled.
//
// A `PendingLaunch` is the core's record of one presentation. Dropping it while it still holds a token
// cancels the native presentation, so every error path of its owner cancels without further code.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kernel/result.hpp"
#include "platform/host.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

inline constexpr const char* kLaunchCancelledText = "The window launch was cancelled. Try opening it again.";

// A window owner's launch generation: advancing it makes every ticket taken from it stale.
using LaunchGenerationCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
LaunchGenerationCounter new_launch_generation_counter();

struct LaunchTicket {
    LaunchGenerationCounter counter;
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::uint64_t generation = 0;
    std::uint64_t session_epoch = 0;

    // The account service's epoch is the ticket's, the counter has not moved and the request was not
    // cancelled.
    bool is_current(const App& app) const;
    void cancel() const;
};

LaunchTicket new_launch_ticket(const LaunchGenerationCounter& counter, std::uint64_t session_epoch);

class PendingLaunch {
public:
    PendingLaunch(App& app, std::optional<std::uint64_t> token, LaunchTicket ticket);
    PendingLaunch(PendingLaunch&& other) noexcept;
    PendingLaunch& operator=(PendingLaunch&& other) noexcept;
    PendingLaunch(const PendingLaunch&) = delete;
    PendingLaunch& operator=(const PendingLaunch&) = delete;
    ~PendingLaunch();

    App& app() const { return *app_; }
    // None when the native layer refused the presentation, or once it completed.
    std::optional<std::uint64_t> token() const { return token_; }
    const LaunchTicket& ticket() const { return ticket_; }
    // A completed presentation is not cancelled when its record goes.
    void clear_token() { token_.reset(); }

private:
    void release();
    App* app_;
    std::optional<std::uint64_t> token_;
    LaunchTicket ticket_;
};

// Begins a presentation: for a window yet to be created (no label) or for an existing window. A refusal of
// the native layer is no failure: the pending launch then has no token and the window opens unanimated.
rt::Task<Result<PendingLaunch>> begin_launch(App& app, std::optional<std::string> window_label,
                                             std::string placement_key, std::string title, LaunchTicket ticket);
// Hands the created window to the presentation.
rt::Task<Result<void>> attach_launch(PendingLaunch& pending, std::string window_label);
// The window's page is ready: returns when the presentation completed, or fails when it ended without showing
// the window. One still drawing after the app's finish wait is ended and its window shown at once; without a
// token the window is shown at once.
rt::Task<Result<void>> finish_launch(PendingLaunch& pending, std::string window_label);

// Cancel one presentation, or every one. Any thread; the native calls are posted to the main thread.
void cancel_window_launch(App& app, std::uint64_t token);
void cancel_all_launches(App& app);

// Main thread. Stops the placement memory's tracking of a window.
Result<void> stop_window_tracking(Host& host, const std::string& label);

// Delivers a presentation's completion to the task that waits for it; a token nobody waits for is ignored.
void resolve_launch_completion(std::uint64_t token, bool ok);

namespace launch_testing {
// Tests only: runs on the finish's timer when its wait has run out, once the waiter's channel has left its slot
// and before the waiter hears of it: the moment where a completion arriving at once must still be kept. None
// by default; set it before the finish starts and clear it after.
void set_expiry_probe(std::function<void()> probe);
}  // namespace launch_testing

}  // namespace mireva

// The completion callback handed to mireva_launch_finish.
extern "C" void mireva_core_launch_finished(std::uint64_t token, bool ok);
