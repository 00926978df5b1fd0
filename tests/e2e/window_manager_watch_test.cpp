// The desktop tests' waits on a window manager (window_manager_watch.hpp) and their turning to a window
// (window_activation.hpp), against a window manager of the test's own on a bare X server of its own: it answers what
// the tests ask of a window manager, and when told to it reads nothing for a while, as headless mutter does while it
// renders a backlog of frames. What the waits must get right: the time a frozen window manager answered nothing is
// not counted against a step, a wait that runs out says how long the window manager stalled, one that stalls for
// longer than a wait tolerates is named as the failure, and a frozen window manager is not sent request after
// request to make a window active.

// Before Xlib, whose macros (None, Bool, Status) break gtest's own headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "e2e/window_activation.hpp"
#include "e2e/window_manager_watch.hpp"
#include "e2e/x_errors.hpp"
#include "support/x11_desktop.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The part of a window manager the waits use: it answers a request for a window's frame (_NET_REQUEST_FRAME_EXTENTS)
// and makes a window active when asked (_NET_ACTIVE_WINDOW). freeze_for() stops it reading anything for a while: what
// is sent to it meanwhile waits in its connection, and it reads all of it at once as it resumes.
class PausableWindowManager {
public:
    PausableWindowManager() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        XSetErrorHandler(ignore_x_errors);
        const Window root = DefaultRootWindow(display_);
        frame_request_ = XInternAtom(display_, "_NET_REQUEST_FRAME_EXTENTS", False);
        frame_extents_ = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
        active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        // xdotool asks a window manager to activate a window only where it says it can.
        const Atom supported[] = {frame_request_, frame_extents_, active_};
        XChangeProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(supported), 3);
        // Requests to a window manager are sent to the root window with these masks; a client that selects the
        // notices (not the redirection) receives them without taking over the mapping of windows.
        XSelectInput(display_, root, SubstructureNotifyMask);
        XSync(display_, False);
        thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }
    ~PausableWindowManager() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    PausableWindowManager(const PausableWindowManager&) = delete;
    PausableWindowManager& operator=(const PausableWindowManager&) = delete;

    bool running() const { return display_ != nullptr; }

    // From now on, reads nothing for `duration`.
    void freeze_for(std::chrono::milliseconds duration) {
        const std::lock_guard lock(mutex_);
        frozen_until_ = Clock::now() + duration;
        resumed_ = false;
    }
    // Leaves the first request to make a window active undone, as a window manager does with one it takes for stale.
    void drop_the_first_activation_request() { dropped_ = 1; }
    // The requests to make a window active it has read, and how many of them it read at once as it resumed.
    int activation_requests() const { return activation_requests_; }
    int activation_requests_read_on_resuming() const { return read_on_resuming_; }

private:
    void run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            bool frozen = false;
            bool resuming = false;
            {
                const std::lock_guard lock(mutex_);
                frozen = Clock::now() < frozen_until_;
                if (!frozen) resuming = !std::exchange(resumed_, true);
            }
            if (frozen) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            const int before = activation_requests_;
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ClientMessage) answer(event.xclient);
            }
            if (resuming) read_on_resuming_ = activation_requests_ - before;
            pollfd readable{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&readable, 1, 20);
        }
    }

    void answer(const XClientMessageEvent& request) {
        if (request.message_type == frame_request_) {
            const long none[4] = {0, 0, 0, 0};
            XChangeProperty(display_, request.window, frame_extents_, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(none), 4);
        } else if (request.message_type == active_ && ++activation_requests_ > dropped_) {
            const Window window = request.window;
            XChangeProperty(display_, DefaultRootWindow(display_), active_, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&window), 1);
        }
        XFlush(display_);
    }

    Display* display_;
    Atom frame_request_ = None;
    Atom frame_extents_ = None;
    Atom active_ = None;
    mutable std::mutex mutex_;
    Clock::time_point frozen_until_{};
    bool resumed_ = true;
    std::atomic<int> dropped_{0};
    std::atomic<int> activation_requests_{0};
    std::atomic<int> read_on_resuming_{0};
    std::jthread thread_;
};

class WindowManagerWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window_manager.running()) << "needs an X display";
        ASSERT_TRUE(display != nullptr);
        // The watch has had its first answer: what follows starts from a window manager that answers.
        const auto started = Clock::now();
        ASSERT_TRUE(wait_on_desktop(
            watch, [&] { return watch.answered_since(started); }, 5s));
    }
    void TearDown() override {
        if (display != nullptr) XCloseDisplay(display);
    }

    // A request to make the window active, as a pager sends it.
    void ask_to_activate(unsigned long window) {
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = window;
        request.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        request.xclient.format = 32;
        request.xclient.data.l[0] = 2;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &request);
        XFlush(display);
    }

    PausableWindowManager window_manager;
    WindowManagerWatch watch{"pausable"};
    Display* display = XOpenDisplay(nullptr);
};

TEST_F(WindowManagerWatchTest, AStepTheWindowManagerDoesAfterAStallIsWaitedForBeyondItsBound) {
    const test::OtherApplicationWindow window(display, {100, 100, 200, 200}, "Asked for");
    window_manager.freeze_for(2500ms);
    const auto asked = Clock::now();
    ask_to_activate(window.window());

    const auto active = wait_on_desktop(
        watch, [&] { return test::active_window(display) == window.window(); }, 1s);
    const auto done = Clock::now();
    EXPECT_TRUE(active);
    EXPECT_GT(seconds_between(asked, done), 2.0) << "the step was done before the window manager resumed";
    double stalled = 0;
    for (const auto& stall : watch.stalls_between(asked, done)) stalled += seconds_between(stall.from, stall.to);
    EXPECT_NEAR(stalled, 2.5, 0.5) << watch.account(asked, done);
}

TEST_F(WindowManagerWatchTest, AWaitThatRunsOutSaysHowLongTheWindowManagerAnsweredNothing) {
    window_manager.freeze_for(2500ms);
    const auto started = Clock::now();
    const auto never = wait_on_desktop(
        watch, [] { return false; }, 1s);
    const auto ended = Clock::now();

    ASSERT_FALSE(never);
    // The bound's second, counted only while the window manager answered, came after the stall.
    EXPECT_GT(seconds_between(started, ended), 3.0);
    EXPECT_LT(seconds_between(started, ended), 6.0);
    const std::string message = never.message();
    EXPECT_TRUE(std::regex_search(message, std::regex("^not within 1\\.0 s in which the window manager answered; "
                                                      "waited [0-9.]+ s, in which the window manager answered no "
                                                      "request for [0-9.]+ s \\(pausable\\): [0-9.]+ s from \\+")))
        << message;
}

TEST_F(WindowManagerWatchTest, AWindowManagerStalledForLongerThanAWaitToleratesIsNamedAsTheFailure) {
    window_manager.freeze_for(8s);
    const auto started = Clock::now();
    const auto frozen = wait_on_desktop(
        watch, [] { return false; }, 30s, 2s);
    const auto ended = Clock::now();

    ASSERT_FALSE(frozen);
    EXPECT_LT(seconds_between(started, ended), 5.0) << "the wait went on while the window manager was frozen";
    const std::string message = frozen.message();
    EXPECT_TRUE(std::regex_search(
        message, std::regex("^the window manager answered no request for [0-9.]+ s \\(pausable\\) and still answers "
                            "none; waited [0-9.]+ s$")))
        << message;
    EXPECT_GE(watch.current_stall(), 2s);
}

TEST_F(WindowManagerWatchTest, ActivationIsAskedForAgainOnlyOnceTheWindowManagerHasReadTheLastRequest) {
    const test::OtherApplicationWindow window(display, {100, 100, 200, 200}, "Turned to");
    // Frozen as the request goes out; it drops the first request it reads and honours the next.
    window_manager.drop_the_first_activation_request();
    window_manager.freeze_for(3s);

    const auto activated = activate_window(watch, window.window(), 10s);
    EXPECT_TRUE(activated);
    EXPECT_EQ(window_manager.activation_requests_read_on_resuming(), 1)
        << "requests sent to the window manager while it read nothing";
    EXPECT_EQ(window_manager.activation_requests(), 2) << "the dropped request was not followed by another";
}

}  // namespace
}  // namespace mireva::e2e
