#pragma once
// Which monitor a window or the panel belongs to, asked the same way everywhere.

#include <optional>

#include <gtk/gtk.h>

namespace mireva::gtk {

// The primary monitor, else the first; null when the display has none (or there is no display).
GdkMonitor* primary_monitor(GdkDisplay* display);
// The primary monitor's frame in root coordinates.
std::optional<GdkRectangle> primary_geometry(GdkDisplay* display);
// The monitor that holds most of the window, else the primary monitor; null without either.
GdkMonitor* monitor_of_window(GtkWidget* window);

}  // namespace mireva::gtk
