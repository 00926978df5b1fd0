#pragma once
// What the desktop allows in motion: the user's animation setting, and whether a compositor blends windows.

#include <gtk/gtk.h>

#include "gtk/signal.hpp"

namespace mireva::gtk {

// The user's "enable animations" setting (true when GTK has no settings object).
bool animations_enabled();
// Whether a compositing manager runs on the screen (the default screen when null); false without a screen.
bool screen_composited(GdkScreen* screen = nullptr);
// Calls `changed(data)` whenever either answer above may have changed: the user switched animations, or a
// compositing manager started or stopped on the default screen. The handlers go with `into`.
void watch_motion(SignalConnections& into, void (*changed)(gpointer data), gpointer data);

}  // namespace mireva::gtk
