#pragma once
// What a person sees of windows on an X display, read from the X server as the window manager leaves it (never
// from GTK): where a window's frame is, which window has the keyboard, and the screen's pixels over a wallpaper
// the test puts up. For the window tests that run on a bare X server and on desktops with a window manager.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace mireva::test {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};
std::ostream& operator<<(std::ostream& out, const ScreenRect& rect);

// The frame a person sees around a client window, in root coordinates: the window manager's frame around it
// (_NET_FRAME_EXTENTS), or the visible part inside the shadow of a client-side decoration (_GTK_FRAME_EXTENTS);
// without a window manager the window itself. Nothing for a window that is not viewable.
std::optional<ScreenRect> visible_frame(Display* display, unsigned long window);

// The window the window manager says has the keyboard (_NET_ACTIVE_WINDOW); 0 when none or without one.
unsigned long active_window(Display* display);

// The window manager's name (_NET_SUPPORTING_WM_CHECK), empty without one.
std::string window_manager_name(Display* display);

// One request answered by the window manager, sent as it is made: it is asked for the frame it would give a new
// window (_NET_REQUEST_FRAME_EXTENTS), which it answers by setting _NET_FRAME_EXTENTS on that window. The window is
// its own and never mapped, so the answer cannot be mistaken for one about a window that is shown; it goes with the
// request. A window manager that does not answer is busy or frozen, whatever the windows of the program under test
// do.
class WindowManagerRequest {
public:
    explicit WindowManagerRequest(Display* display);
    ~WindowManagerRequest();
    WindowManagerRequest(const WindowManagerRequest&) = delete;
    WindowManagerRequest& operator=(const WindowManagerRequest&) = delete;

    // Whether the answer has come, from what the X server has sent so far (it does not wait).
    bool answered();

private:
    Display* display_;
    unsigned long window_ = 0;
    unsigned long extents_ = 0;
    bool answered_ = false;
};

// One such request waited for: how long the answer took; nothing when none came within `limit`.
std::optional<std::chrono::milliseconds> window_manager_round_trip(Display* display, std::chrono::milliseconds limit);

// The client windows the window manager manages, bottom to top as it stacks them (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> client_stacking(Display* display);

// The client window that the window manager stacks highest among the viewable ones whose frame (visible_frame)
// holds the point: the one a click there reaches, unless a window it does not manage covers it; 0 for none.
unsigned long topmost_client_at(Display* display, int x, int y);

// Whether a compositing manager owns the screen.
bool composited(Display* display);

// The flags of the window's WM_NORMAL_HINTS (USPosition is 1, PPosition 4); 0 when it has none.
long normal_hints_flags(Display* display, unsigned long window);

// The state a window manager keeps a client window in (WM_STATE): 1 shown, 3 iconic; 0 withdrawn, that is once it
// has taken note that the window was hidden, and always without a window manager.
long wm_state(Display* display, unsigned long window);

// What a client window tells the window manager and what the window manager says of it: its title (_NET_WM_NAME),
// its least and greatest sizes (WM_NORMAL_HINTS; 0 where it sets none), the states the window manager keeps it in
// (_NET_WM_STATE, by atom name, such as _NET_WM_STATE_ABOVE) and its workspace (_NET_WM_DESKTOP: 0xFFFFFFFF on
// all of them, -1 where none is set, as without a window manager).
struct ManagedWindow {
    std::string title;
    int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
    std::vector<std::string> states;
    long desktop = -1;
    bool in_state(const std::string& state) const;
};
ManagedWindow managed_window(Display* display, unsigned long window);

// The screen's pixels inside the rectangle, row by row, as 0xRRGGBB; nothing where the server does not give
// them (Xwayland has no picture of its root window).
std::optional<std::vector<std::uint32_t>> screen_pixels(Display* display, const ScreenRect& rect);

// Puts this process on the shared test desktop that MIREVA_TEST_DESKTOP names (see scripts/with-session.sh,
// whose path is given) before anything opens the display: sets DISPLAY, and XAUTHORITY where it has one (and
// MIREVA_TEST_WAYLAND_DISPLAY, the Wayland desktop's socket for a Wayland client of the tests). True
// when no desktop is named; false, with the reason, when it could not be joined.
bool join_test_desktop(const std::string& session_script, std::string& error);

// What a launcher does as it starts a program for the user (a click on a launcher icon): it announces the start
// on the root window (startup notification, "new:") and hands the program the id, which carries the X server's
// time now (DESKTOP_STARTUP_ID). Window managers weigh the program's first window by that time, and mutter also
// lets a Wayland client activate itself with the id.
std::string announce_program_start(Display* display, const std::string& name);

// A desktop's wallpaper: a window of the desktop type over the whole screen, below every other, painted in a
// checkerboard of two light colours, so that any shade a compositor casts on it changes its pixels.
class Wallpaper {
public:
    explicit Wallpaper(Display* display);
    ~Wallpaper();
    Wallpaper(const Wallpaper&) = delete;
    Wallpaper& operator=(const Wallpaper&) = delete;

    unsigned long window() const { return window_; }
    // The colour it paints at a root position.
    static std::uint32_t colour_at(int x, int y);
    // Whether the screen shows it: mapped, and its pixels where the X server gives a picture of the screen.
    bool shown() const;
    // Waits (at most `seconds`) until the screen shows it.
    bool wait_shown(int seconds) const;

private:
    Display* display_;
    unsigned long window_ = 0;
    unsigned long pixmap_ = 0;
};

// A plain window of another application (this test's), which a window manager frames and focuses on a click.
class OtherApplicationWindow {
public:
    OtherApplicationWindow(Display* display, const ScreenRect& where, const std::string& title);
    ~OtherApplicationWindow();
    OtherApplicationWindow(const OtherApplicationWindow&) = delete;
    OtherApplicationWindow& operator=(const OtherApplicationWindow&) = delete;

    unsigned long window() const { return window_; }

private:
    Display* display_;
    unsigned long window_ = 0;
};

}  // namespace mireva::test
