#pragma once
// The test desktop's window manager as the desktop tests wait on it. A watch keeps asking it a request it answers
// (test::WindowManagerRequest), on an X connection and a thread of its own, and notes each time it did not answer
// for a while; a wait on the desktop counts only the time in which it answered. Headless mutter, the Wayland
// desktop's compositor, stops for 10 to 40 s on a busy machine after a launch presentation (ARCHITECTURE.md,
// "Software compositors and the launch overlay"): while it answers nothing, no window is mapped, placed or
// activated, no input arrives and no client draws a frame, whatever the application does, so such a stall neither
// uses up a step's bound nor reads as a fault of the application. A window manager that stalls for longer than any
// busy machine made it fails the wait as the window manager's, with the stall's length.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

typedef struct _XDisplay Display;

namespace mireva::e2e {

class WindowManagerWatch {
public:
    using Clock = std::chrono::steady_clock;

    // A request outstanding for longer than this counts as the window manager not answering, from when it was sent:
    // one that answers at all answers in milliseconds, and a thread of this test held up on busy cores in tens.
    static constexpr std::chrono::milliseconds kStalledAfter{1000};

    // A time in which the window manager did not answer.
    struct Stall {
        Clock::time_point from;
        Clock::time_point to;
        bool ongoing = false;  // its request was still outstanding when this was read
    };

    // Starts watching the window manager of the display that DISPLAY names; `desktop` names it in messages.
    explicit WindowManagerWatch(std::string desktop);
    ~WindowManagerWatch();
    WindowManagerWatch(const WindowManagerWatch&) = delete;
    WindowManagerWatch& operator=(const WindowManagerWatch&) = delete;

    bool watching() const { return display_ != nullptr; }
    const std::string& desktop() const { return desktop_; }

    // The stalls that overlap [from, to], each cut to it; one still going on counts up to now.
    std::vector<Stall> stalls_between(Clock::time_point from, Clock::time_point to) const;
    // How long the window manager has answered nothing, up to now, when that counts as a stall; zero otherwise.
    std::chrono::milliseconds current_stall() const;
    // Whether it has answered a request sent at `when` or later, and so has read what was sent to it before.
    bool answered_since(Clock::time_point when) const;
    // What the window manager did in [from, to], for a failure's message: that it answered every request, or for how
    // long it did not and when, counted from `from`.
    std::string account(Clock::time_point from, Clock::time_point to) const;

private:
    void watch(const std::stop_token& stop);
    void note(Clock::time_point asked, std::optional<Clock::time_point> answered);

    std::string desktop_;
    Display* display_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable_any pause_;
    std::vector<Stall> stalls_;                     // ended ones
    std::optional<Clock::time_point> outstanding_;  // when the request not yet answered was sent
    std::optional<Clock::time_point> last_answered_request_;
    std::jthread thread_;
};

// One wait on the desktop. Its bound counts only the time in which the window manager answered; the wait also ends
// once the window manager has answered nothing for `longest_stall` at a stretch, and, like every wait of the tests,
// where the test's own time ends (within_test_time), so a test that runs out of time fails with its message.
class DesktopWait {
public:
    // More than twice the longest stall seen on two busy cores (headless mutter, 40 s): a window manager that
    // answers nothing for longer is frozen or gone.
    static constexpr std::chrono::milliseconds kLongestStall{90'000};

    DesktopWait(const WindowManagerWatch& window_manager, std::chrono::milliseconds bound,
                std::chrono::milliseconds longest_stall = kLongestStall);

    // Whether the wait has ended without what it waited for.
    bool over() const;
    // Why it ended and what the window manager did meanwhile, for the failure's message.
    std::string outcome() const;
    ::testing::AssertionResult failure() const { return ::testing::AssertionFailure() << outcome(); }

private:
    std::chrono::milliseconds answering() const;

    const WindowManagerWatch& window_manager_;
    std::chrono::milliseconds bound_;
    std::chrono::milliseconds longest_stall_;
    WindowManagerWatch::Clock::time_point started_ = WindowManagerWatch::Clock::now();
    WindowManagerWatch::Clock::time_point test_ends_;
    mutable std::optional<WindowManagerWatch::Clock::time_point> bound_reached_;
};

// Polls a condition every 100 ms until it holds, for at most `bound` of the time in which the window manager
// answered (DesktopWait). A failure says why the wait ended and what the window manager did meanwhile; the caller
// adds what was seen.
template <typename Condition>
::testing::AssertionResult wait_on_desktop(const WindowManagerWatch& window_manager, Condition condition,
                                           std::chrono::milliseconds bound,
                                           std::chrono::milliseconds longest_stall = DesktopWait::kLongestStall) {
    const DesktopWait wait(window_manager, bound, longest_stall);
    while (!condition()) {
        if (wait.over()) return condition() ? ::testing::AssertionSuccess() : wait.failure();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace mireva::e2e
