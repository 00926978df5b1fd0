#pragma once
// What the desktop allows in motion: the user's animation setting, and whether a compositor blends windows.

#include <gtk/gtk.h>

namespace mireva::gtk {

// The user's "enable animations" setting (true when GTK has no settings object).
bool animations_enabled();
// Whether a compositing manager runs on the screen (the default screen when null); false without a screen.
bool screen_composited(GdkScreen* screen = nullptr);

}  // namespace mireva::gtk
