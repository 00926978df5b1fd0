#include "services/window_focus.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mireva_native.h"
#include "native_thread.hpp"
#include "x11_property.hpp"

namespace mireva::native {
namespace {

// X times are 32-bit milliseconds that wrap around: the later of two is the one less than half a turn ahead.
bool later_than(guint32 a, guint32 b) { return static_cast<std::int32_t>(a - b) > 0; }

// The latest request from outside that brought no time of its own.
guint32& outside_request_time() {
    static guint32 time = 0;
    return time;
}

// The X server's time now, read through a window of ours that is never shown: asking changes a property and
// waits for its notice, which needs a window that hears property changes.
guint32 server_time_now() {
    static GtkWidget* clock = [] {
        GtkWidget* invisible = gtk_invisible_new();
        gtk_widget_realize(invisible);
        return invisible;
    }();
    GdkWindow* window = gtk_widget_get_window(clock);
    return window != nullptr && GDK_IS_X11_WINDOW(window) ? gdk_x11_get_server_time(window) : 0;
}

enum class KeyboardHolder { this_application, another_application, nobody };

bool ours(GdkDisplay* display, Window window) { return gdk_x11_window_lookup_for_display(display, window) != nullptr; }

// The latest request for this application that it knows of: a key or click in one of its windows (GDK keeps its
// time) or the arrival of a request from outside; 0 while there was none.
guint32 latest_request_time(GdkDisplay* display) {
    const guint32 time = gdk_x11_display_get_user_time(display);
    return time == 0 || later_than(outside_request_time(), time) ? outside_request_time() : time;
}

// The desktop itself (_NET_WM_WINDOW_TYPE_DESKTOP): the window manager gives it the keyboard when no other window
// takes it, as when this application's launcher panel lets the keyboard go before the window it opens is there.
bool desktop_window(GdkDisplay* display, Window window) {
    const Atom desktop = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_WINDOW_TYPE_DESKTOP");
    const auto types = x11_property_values(display, window, "_NET_WM_WINDOW_TYPE", "ATOM", 16);
    return std::find(types.begin(), types.end(), desktop) != types.end();
}

// The time of the user's latest key or click in the window as it announces it (_NET_WM_USER_TIME, kept on the
// window that _NET_WM_USER_TIME_WINDOW names where it names one); 0 when it announces none.
guint32 announced_user_time(GdkDisplay* display, Window window) {
    const auto time_window = x11_property_values(display, window, "_NET_WM_USER_TIME_WINDOW", "WINDOW", 1);
    const Window holder = time_window.empty() || time_window[0] == 0 ? window : time_window[0];
    const auto time = x11_property_values(display, holder, "_NET_WM_USER_TIME", "CARDINAL", 1);
    return time.empty() ? 0 : static_cast<guint32>(time[0]);
}

// Who has the keyboard. The window manager names the active window (_NET_ACTIVE_WINDOW); where it names none, the
// X server's input focus tells the rest. A window manager with windows of its own (mutter on Wayland with
// Xwayland) sets that focus to None while one of its own clients has the keyboard, and keeps it in a small window
// of its own (mutter, xfwm4) or at the pointer root while no window has it. The desktop holding the keyboard is
// no application the user turned to, unless they pressed a key or clicked in it after their request.
KeyboardHolder keyboard_holder(GdkDisplay* display) {
    const auto active = x11_property_values(
        display, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_display_get_default_screen(display))),
        "_NET_ACTIVE_WINDOW", "WINDOW", 1);
    if (!active.empty() && active[0] != 0) {
        if (ours(display, active[0])) return KeyboardHolder::this_application;
        if (desktop_window(display, active[0])) {
            const guint32 acted = announced_user_time(display, active[0]);
            if (acted == 0 || !later_than(acted, latest_request_time(display))) return KeyboardHolder::nobody;
        }
        return KeyboardHolder::another_application;
    }
    Window focus = 0;
    int revert_to = 0;
    XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert_to);
    if (focus == None) return KeyboardHolder::another_application;
    if (focus == PointerRoot) return KeyboardHolder::nobody;
    if (ours(display, focus)) return KeyboardHolder::this_application;
    // Where no window manager names active windows, a focused window is another application's.
    return active.empty() ? KeyboardHolder::another_application : KeyboardHolder::nobody;
}

}  // namespace

guint32 user_request_time(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!GDK_IS_X11_DISPLAY(display)) return GDK_CURRENT_TIME;
    // While no other application has the keyboard the user's request still stands: it is answered now. The
    // request's own time would lose against this application's focus changes since (the launcher panel handing
    // the keyboard back), which the X server orders by time too.
    if (keyboard_holder(display) != KeyboardHolder::another_application) return server_time_now();
    // The user may have turned to that application after asking: the window manager weighs the request's time
    // against what the user did there.
    const guint32 time = latest_request_time(display);
    return time != 0 ? time : server_time_now();
}

void present_for_user(GtkWindow* window) {
    gtk_widget_realize(GTK_WIDGET(window));
    gtk_window_present_with_time(window, user_request_time(window));
}

void note_outside_request() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    // GTK has read the launcher's time from a startup notification id ("..._TIME<time>") into its user time.
    const char* startup_id = gdk_x11_display_get_startup_notification_id(display);
    if (startup_id != nullptr && std::strstr(startup_id, "_TIME") != nullptr) return;
    const guint32 now = server_time_now();
    if (now != 0) outside_request_time() = now;
}

}  // namespace mireva::native

extern "C" void mireva_window_present(void* window) {
    if (!mireva::native::on_main_thread() || !GTK_IS_WINDOW(window)) return;
    mireva::native::present_for_user(GTK_WINDOW(window));
}

extern "C" void mireva_note_outside_request(void) {
    if (mireva::native::on_main_thread()) mireva::native::note_outside_request();
}
