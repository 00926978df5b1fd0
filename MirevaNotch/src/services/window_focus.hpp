#pragma once
// Bringing a window forward for the user on X11. Window managers prevent focus stealing: a window that asks for
// the keyboard with the time stamp 0, or with a time older than the user's last action elsewhere, stays behind
// (mutter then only marks it as wanting attention). A window the user asked for carries the time of that
// request: the key or click in one of this application's windows (GDK keeps it), the time in a startup
// notification's id, or, for a request from outside without one (another launch, an opened link, the desktop's
// activation), the X server's time when it arrived.

#include <gtk/gtk.h>

namespace mireva::native {

// The time stamp to bring a window forward with: the X server's time now while no window or one of this
// application's has the keyboard, or the desktop has it and the user did nothing there since their request (the
// window manager gives it the keyboard when no window takes it); while another application's has it (an X11 window,
// or a Wayland window the X server does not see), the time of the user's latest request that this application
// knows of (the server's time now when there was none), which the window manager weighs against what the user did
// in that application.
guint32 user_request_time(GtkWindow* window);

// Shows the window, raises it and asks the window manager for the keyboard with user_request_time.
void present_for_user(GtkWindow* window);

// A request for the application from outside it arrived now.
void note_outside_request();

}  // namespace mireva::native
