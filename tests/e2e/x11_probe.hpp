#pragma once
// Looking at the windows of a process on the X display, as a window manager would.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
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
    std::optional<X11Window> window_titled(pid_t pid, const std::string& title);
    // Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    void request_close(unsigned long window);
    // How many distinct colours a window's visible pixels hold (a drawn page has many, an empty one few).
    std::optional<std::size_t> distinct_colours(unsigned long window);
    // The colour of one pixel of a shown window as 0xRRGGBB (a 24-bit visual).
    std::optional<std::uint32_t> pixel(unsigned long window, int x, int y);

private:
    Display* display_ = nullptr;
};

}  // namespace mireva::e2e
