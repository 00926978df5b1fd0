#include "e2e/window_manager_watch.hpp"

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

#include "e2e/e2e_helpers.hpp"
#include "support/x11_desktop.hpp"

namespace mireva::e2e {
namespace {

using Clock = WindowManagerWatch::Clock;

// Between an answer and the next request: often enough to date a stall to a fraction of a second, seldom enough to
// cost the window manager nothing that shows.
constexpr auto kAfterAnAnswer = std::chrono::milliseconds(200);

double seconds_of(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

std::string in_seconds(Clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds_of(duration));
    return text;
}

// The wall-clock time of a steady-clock moment, as the window manager's log writes it.
std::string wall_time(Clock::time_point when) {
    return time_of_day(std::chrono::system_clock::now() -
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - when));
}

}  // namespace

WindowManagerWatch::WindowManagerWatch(std::string desktop)
    : desktop_(std::move(desktop)), display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) thread_ = std::jthread([this](const std::stop_token& stop) { watch(stop); });
}

WindowManagerWatch::~WindowManagerWatch() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    if (display_ != nullptr) XCloseDisplay(display_);
}

void WindowManagerWatch::watch(const std::stop_token& stop) {
    const int connection = ConnectionNumber(display_);
    while (!stop.stop_requested()) {
        const auto asked = Clock::now();
        {
            const std::lock_guard lock(mutex_);
            outstanding_ = asked;
        }
        test::WindowManagerRequest request(display_);
        while (!request.answered()) {
            if (stop.stop_requested()) {
                note(asked, std::nullopt);
                return;
            }
            pollfd readable{connection, POLLIN, 0};
            ::poll(&readable, 1, 50);
        }
        note(asked, Clock::now());
        std::unique_lock lock(mutex_);
        pause_.wait_for(lock, stop, kAfterAnAnswer, [] { return false; });
    }
}

// A request's end: answered, or abandoned as the watch ends. A stall is told as it ends, with the wall-clock times
// that the window manager's log uses, so that a passing run shows them too.
void WindowManagerWatch::note(Clock::time_point asked, std::optional<Clock::time_point> answered) {
    const auto ended = answered.value_or(Clock::now());
    const std::lock_guard lock(mutex_);
    outstanding_.reset();
    if (answered) last_answered_request_ = asked;
    if (ended - asked <= kStalledAfter) return;
    stalls_.push_back({asked, ended, false});
    std::fprintf(stderr, "the window manager (%s) answered no request for %.1f s, from %s %s\n", desktop_.c_str(),
                 seconds_of(ended - asked), wall_time(asked).c_str(),
                 answered ? ("to " + wall_time(ended)).c_str() : "until the test's end");
}

std::vector<WindowManagerWatch::Stall> WindowManagerWatch::stalls_between(Clock::time_point from,
                                                                          Clock::time_point to) const {
    const auto now = Clock::now();
    const std::lock_guard lock(mutex_);
    std::vector<Stall> all = stalls_;
    if (outstanding_ && now - *outstanding_ > kStalledAfter) all.push_back({*outstanding_, now, true});
    std::vector<Stall> within;
    for (const auto& stall : all) {
        const Stall cut{std::max(stall.from, from), std::min(stall.to, to), stall.ongoing};
        if (cut.from < cut.to) within.push_back(cut);
    }
    return within;
}

std::chrono::milliseconds WindowManagerWatch::current_stall() const {
    const auto now = Clock::now();
    const std::lock_guard lock(mutex_);
    if (!outstanding_ || now - *outstanding_ <= kStalledAfter) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - *outstanding_);
}

bool WindowManagerWatch::answered_since(Clock::time_point when) const {
    const std::lock_guard lock(mutex_);
    return last_answered_request_ && *last_answered_request_ >= when;
}

std::string WindowManagerWatch::account(Clock::time_point from, Clock::time_point to) const {
    const auto stalls = stalls_between(from, to);
    if (stalls.empty()) return "the window manager answered every request (" + desktop_ + ")";
    Clock::duration stalled{0};
    std::ostringstream each;
    for (const auto& stall : stalls) {
        stalled += stall.to - stall.from;
        each << (each.tellp() > 0 ? ", " : "") << in_seconds(stall.to - stall.from) << " from +"
             << in_seconds(stall.from - from) << (stall.ongoing ? ", still going on" : "");
    }
    return "the window manager answered no request for " + in_seconds(stalled) + " (" + desktop_ + "): " + each.str();
}

DesktopWait::DesktopWait(const WindowManagerWatch& window_manager, std::chrono::milliseconds bound,
                         std::chrono::milliseconds longest_stall)
    : window_manager_(window_manager),
      bound_(bound),
      longest_stall_(longest_stall),
      test_ends_(started_ + within_test_time(std::chrono::hours(24))) {}

std::chrono::milliseconds DesktopWait::answering() const {
    const auto now = Clock::now();
    Clock::duration stalled{0};
    for (const auto& stall : window_manager_.stalls_between(started_, now)) stalled += stall.to - stall.from;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - started_ - stalled);
}

// A request outstanding for less than kStalledAfter does not count as a stall yet, so the bound alone could end a
// wait in the first second of one. The wait ends on its bound only once the window manager has answered a request
// sent after the bound was reached: it was answering up to the end.
bool DesktopWait::over() const {
    if (window_manager_.current_stall() > longest_stall_ || Clock::now() >= test_ends_) return true;
    if (answering() < bound_) {
        bound_reached_.reset();
        return false;
    }
    if (!bound_reached_) bound_reached_ = Clock::now();
    return window_manager_.answered_since(*bound_reached_);
}

std::string DesktopWait::outcome() const {
    const auto now = Clock::now();
    const auto waited = "waited " + in_seconds(now - started_);
    const auto frozen = window_manager_.current_stall();
    if (frozen > longest_stall_) {
        return "the window manager answered no request for " + in_seconds(frozen) + " (" + window_manager_.desktop() +
               ") and still answers none; " + waited;
    }
    const std::string why = answering() >= bound_
                                ? "not within " + in_seconds(bound_) + " in which the window manager answered"
                                : "the test's time ran out";
    return why + "; " + waited + ", in which " + window_manager_.account(started_, now);
}

}  // namespace mireva::e2e
