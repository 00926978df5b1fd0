#pragma once
// Looking at the windows of a process on the X display, as a window manager would.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _XDisplay Display;

namespace mireva::e2e {

struct X11Window {
    unsigned long id = 0;
    std::string title;
    bool mapped = false;  // viewable
    int width = 0;
    int height = 0;
};

class X11Probe {
public:
    X11Probe();
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool connected() const { return display_ != nullptr; }
    // The connection, for the readings of support/x11_desktop.hpp.
    Display* display() const { return display_; }
    // Top-level client windows whose _NET_WM_PID is the process.
    std::vector<X11Window> windows_of(pid_t pid);
    // The one with that title, a shown one first (the launcher panel has two windows of its name).
    std::optional<X11Window> window_titled(pid_t pid, const std::string& title);
    // Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    void request_close(unsigned long window);
    // How many distinct colours a window's visible pixels hold (a drawn page has many, an empty one few).
    std::optional<std::size_t> distinct_colours(unsigned long window);
    // The colour of one pixel of a shown window as 0xRRGGBB (a 24-bit visual).
    std::optional<std::uint32_t> pixel(unsigned long window, int x, int y);
    // Whether a compositing manager runs on the display's first screen (it owns _NET_WM_CM_S0).
    bool composited();
    // Where the window's top left corner is on the screen, as the X server has it.
    std::optional<std::pair<int, int>> origin(unsigned long window);
    // Where the pointer is on the screen, as the X server has it.
    std::optional<std::pair<int, int>> pointer();

    // From now on notes the top-level windows that are made and shown, and which process made each (read as
    // it is made), so that a process that shows a window and ends at once is still caught.
    void watch_windows();
    // The windows the process showed since watch_windows() (reads what has happened up to now).
    std::vector<unsigned long> shown_windows_of(pid_t pid);

private:
    std::optional<pid_t> owner_of(unsigned long window);
    void take_events();

    Display* display_ = nullptr;
    std::map<unsigned long, pid_t> made_;  // window -> process, as it was made
    std::vector<unsigned long> shown_;     // in the order they were shown
};

}  // namespace mireva::e2e
