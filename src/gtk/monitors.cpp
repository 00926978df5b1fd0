/*
 * Finds the monitor for a display or window by falling back one step at a time: the window's own
 * monitor, then the display's primary, then monitor 0, then null.
 */
#include "gtk/monitors.hpp"

namespace mireva::gtk {

GdkMonitor* primary_monitor(GdkDisplay* display) {
    if (display == nullptr) return nullptr;
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
    // A display may report no primary monitor, so index 0 is used instead, and a display with no
    // monitors yields null.
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

std::optional<GdkRectangle> primary_geometry(GdkDisplay* display) {
    GdkMonitor* monitor = primary_monitor(display);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    return geometry;
}

GdkMonitor* monitor_of_window(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    if (display == nullptr) return nullptr;
    // An unrealized widget has no GdkWindow, so the lookup goes straight to the primary monitor.
    if (GdkWindow* gdk_window = gtk_widget_get_window(window)) {
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window)) return monitor;
    }
    return primary_monitor(display);
}

}  // namespace mireva::gtk
