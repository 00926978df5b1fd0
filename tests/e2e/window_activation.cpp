#include "e2e/window_activation.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_helpers.hpp"
#include "e2e/window_manager_watch.hpp"
#include "e2e/x_errors.hpp"
#include "support/x11_desktop.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a window made active must keep the keyboard, and the least time a request is given before the next.
constexpr auto kKeepsTheKeyboard = 500ms;
constexpr auto kBetweenRequests = 1s;

long long milliseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string describe_window(Display* display, unsigned long window) {
    if (window == 0) return "none";
    const test::ManagedWindow managed = test::managed_window(display, window);
    std::string states;
    for (const auto& state : managed.states) states += (states.empty() ? "" : " ") + state;
    return std::to_string(window) + " \"" + managed.title + "\" _NET_WM_STATE [" + states + "]";
}

// Every change of the window manager's active window (_NET_ACTIVE_WINDOW) from its making on, read from the X
// server's notices on a connection of its own, each with when it came.
class ActiveWindowWatch {
public:
    ActiveWindowWatch() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        XSetErrorHandler(ignore_x_errors);
        atom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
        XSync(display_, False);
        changes_.push_back({0, 0, test::active_window(display_)});
    }
    ~ActiveWindowWatch() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    ActiveWindowWatch(const ActiveWindowWatch&) = delete;
    ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

    Display* display() const { return display_; }

    // Reads the notices that have come so far and answers the active window now (0 for none).
    unsigned long active() {
        if (display_ == nullptr) return 0;
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != PropertyNotify || event.xproperty.atom != atom_) continue;
            // The property as it is when the notice is read: of two changes between two reads, the later shows twice.
            changes_.push_back({milliseconds_since(made_), event.xproperty.time, test::active_window(display_)});
        }
        return changes_.back().window;
    }

    // Whether the window was the active one at a notice read so far.
    bool was_active(unsigned long window) const {
        return std::any_of(changes_.begin(), changes_.end(), [&](const Change& c) { return c.window == window; });
    }

    // The changes so far, one a line, each window with its title and state as they are now.
    std::string history() {
        active();
        std::ostringstream out;
        for (const auto& change : changes_) {
            out << "  +" << change.after_ms << " ms";
            if (change.server_time != 0) out << " (X server time " << change.server_time << ")";
            out << ": " << describe_window(display_, change.window) << "\n";
        }
        return out.str();
    }

private:
    struct Change {
        long long after_ms = 0;         // since the watch was made
        unsigned long server_time = 0;  // of the notice; 0 for the first reading
        unsigned long window = 0;
    };

    Display* display_ = nullptr;
    Atom atom_ = None;
    Clock::time_point made_ = Clock::now();
    std::vector<Change> changes_;
};

// The log of the test desktop's window manager (scripts/with-session.sh writes $MIREVA_DESKTOPS_DIR/<kind>.log),
// from its size at the making on.
class DesktopLog {
public:
    DesktopLog() {
        const char* dir = std::getenv("MIREVA_DESKTOPS_DIR");
        const char* kind = std::getenv("MIREVA_TEST_DESKTOP");
        if (dir == nullptr || kind == nullptr || *kind == '\0') return;
        path_ = std::string(dir) + "/" + kind + ".log";
        std::ifstream file(path_, std::ios::ate);
        if (file) start_ = file.tellg();
    }

    // What was written since, its last `lines` lines at most.
    std::string since_made(std::size_t lines) const {
        if (path_.empty()) return "  (no desktop with a window manager)\n";
        std::ifstream file(path_);
        if (!file) return "  (no log at " + path_ + ")\n";
        file.seekg(start_);
        std::deque<std::string> kept;
        for (std::string line; std::getline(file, line);) {
            if (line.empty()) continue;
            kept.push_back(std::move(line));
            if (kept.size() > lines) kept.pop_front();
        }
        std::string out;
        for (const auto& line : kept) out += "  " + line + "\n";
        return out.empty() ? "  (nothing)\n" : out;
    }

private:
    std::string path_;
    std::streampos start_ = 0;
};

std::string input_focus(Display* display) {
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(display, &focus, &revert_to);
    if (focus == PointerRoot) return "PointerRoot";
    if (focus == None) return "None";
    return std::to_string(focus);
}

}  // namespace

::testing::AssertionResult activate_window(const WindowManagerWatch& window_manager, unsigned long window,
                                           std::chrono::milliseconds bound) {
    ActiveWindowWatch watch;
    if (watch.display() == nullptr) return ::testing::AssertionFailure() << "no X display";
    const DesktopLog log;
    const DesktopWait wait(window_manager, bound);
    std::vector<std::string> requests;  // when each was sent
    auto last_request = Clock::now();
    const auto ask = [&] {
        requests.push_back(time_of_day(std::chrono::system_clock::now()));
        const bool sent = run_program({"xdotool", "windowactivate", std::to_string(window)}) == 0;
        // xdotool has closed its connection, so the X server has passed the request on by now.
        last_request = Clock::now();
        return sent;
    };
    const auto report = [&](const std::string& what) {
        std::string sent;
        for (const auto& when : requests) sent += (sent.empty() ? "" : ", ") + when;
        return ::testing::AssertionFailure()
               << what << ": " << wait.outcome() << "\n"
               << requests.size() << " request(s) to make it active, at " << sent
               << "\nthe window asked for: " << describe_window(watch.display(), window)
               << "\nthe active window when first asked, and each change since:\n"
               << watch.history() << "the X server's input focus now: " << input_focus(watch.display())
               << "\nwhat the window manager logged meanwhile:\n"
               << log.since_made(150);
    };

    if (!ask()) return report("xdotool windowactivate failed");
    for (;;) {
        if (watch.active() == window) {
            // Made active: it keeps the keyboard unless something takes it.
            const auto kept_until = Clock::now() + kKeepsTheKeyboard;
            while (Clock::now() < kept_until && watch.active() == window) std::this_thread::sleep_for(50ms);
            if (watch.active() == window) return ::testing::AssertionSuccess();
        }
        if (watch.was_active(window)) {
            return report("the window manager made the window active, then the keyboard was taken from it");
        }
        if (wait.over()) return report("the window manager never made the window active");
        // Asked again only once the window manager has read the last request: one that answers nothing has not,
        // and more requests would only queue behind it.
        if (Clock::now() - last_request >= kBetweenRequests && window_manager.answered_since(last_request) && !ask())
            return report("xdotool windowactivate failed");
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace mireva::e2e
