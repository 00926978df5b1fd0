/*
 * Reads GTK's animation setting and the screen's compositing state fresh on each call, without
 * caching, and wires both change signals to one callback so the caller can ask again.
 */
#include "gtk/motion.hpp"

#include "gtk/signals.hpp"

namespace mireva::gtk {

bool animations_enabled() {
    GtkSettings* settings = gtk_settings_get_default();
    // Starts as TRUE so that a missing settings object counts as animations on.
    gboolean animations = TRUE;
    if (settings != nullptr) g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    return animations != FALSE;
}

bool screen_composited(GdkScreen* screen) {
    if (screen == nullptr) screen = gdk_screen_get_default();
    return screen != nullptr && gdk_screen_is_composited(screen) != FALSE;
}

void watch_motion(SignalConnections& into, void (*changed)(gpointer data), gpointer data) {
    if (GdkScreen* screen = gdk_screen_get_default()) {
        into.connect(screen, signals::composited_changed, changed, data);
    }
    if (GtkSettings* settings = gtk_settings_get_default()) {
        // The notify detail limits the handler to this one property, so changes to other settings
        // do not fire it.
        into.connect(settings, signals::notify["gtk-enable-animations"], changed, data);
    }
}

}  // namespace mireva::gtk
