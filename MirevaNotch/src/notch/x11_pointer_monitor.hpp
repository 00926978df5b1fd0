#pragma once
// Pointer motion and clicks anywhere on the X display, other applications' included: X11 tells an application
// only about its own windows, so the monitor reads XInput 2 raw events on a connection of its own. The only
// file of the panel that includes Xlib (whose macros, None and Bool among them, break other headers), and so the
// home of the panel's other direct X calls.

#include <functional>
#include <memory>

#include <gtk/gtk.h>

namespace mireva::native::notch {

// What one batch of raw events amounts to: a click in a window of another application (or on the desktop), or
// else pointer motion (a click in a window of this application counts as motion: its own widgets act on it).
struct PointerActivity {
    bool moved = false;
    bool clicked_elsewhere = false;
};

class X11PointerMonitor {
public:
    // Starts watching display; report runs on the main loop after each batch with any activity. Without an X
    // connection or the XInput 2 extension it watches nothing.
    X11PointerMonitor(GdkDisplay* display, std::function<void(PointerActivity)> report);
    ~X11PointerMonitor();
    X11PointerMonitor(const X11PointerMonitor&) = delete;
    X11PointerMonitor& operator=(const X11PointerMonitor&) = delete;

    bool watching() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// Gives the keyboard back to the window under the pointer, as X does without a window manager; a window
// manager then gives it to whichever window it chooses.
void return_focus_to_pointer_root(GdkDisplay* display);

// The X server's time now, for a request the window manager weighs against the user's last input.
guint32 x11_server_time(GdkWindow* window);

}  // namespace mireva::native::notch
