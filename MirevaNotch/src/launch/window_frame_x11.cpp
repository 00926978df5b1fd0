#include "launch/window_frame_x11.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>

#include "x11_property.hpp"

namespace mireva::native {
namespace {

// The height of a title bar the window draws itself (a header bar): GTK's size of a window leaves it out, but it
// is part of the frame a person sees. Hidden with the decorations (undecorated or full screen).
int client_titlebar_height(GtkWindow* window) {
    GtkWidget* bar = gtk_window_get_titlebar(window);
    if (bar == nullptr || !gtk_widget_get_visible(bar) || !gtk_widget_get_child_visible(bar)) return 0;
    int height = gtk_widget_get_allocated_height(bar);
    // Not yet laid out: the height it asks for is the one it will get.
    if (height <= 1) gtk_widget_get_preferred_height(bar, nullptr, &height);
    return std::max(height, 0);
}

// The window manager marks a position it must keep as the user's (USPosition). GTK offers that mark only
// through a geometry string, which keeps the window's other hints (its minimum and maximum size).
void mark_user_position(GtkWindow* window, int x, int y) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    // GTK refuses, with a warning, a window that has no contents yet.
    if (x < 0 || y < 0 || child == nullptr || !gtk_widget_get_visible(child)) return;
    char geometry[32];
    std::snprintf(geometry, sizeof geometry, "+%d+%d", x, y);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_parse_geometry(window, geometry);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

FrameExtents manager_frame_extents(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return {};
    // Device pixels: left, right, top, bottom.
    const auto values =
        x11_property_values(gdk_window_get_display(gdk), GDK_WINDOW_XID(gdk), "_NET_FRAME_EXTENTS", "CARDINAL", 4);
    if (values.size() != 4) return {};
    const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
    return {static_cast<int>(values[0]) / scale, static_cast<int>(values[1]) / scale,
            static_cast<int>(values[2]) / scale, static_cast<int>(values[3]) / scale};
}

GdkRectangle visible_frame(GtkWindow* window) {
    // GTK's position is the top-left of the window manager's frame, or of a client-side decoration inside its
    // shadow; its size is the contents without the window's own title bar.
    GdkRectangle frame{0, 0, 0, 0};
    gtk_window_get_position(window, &frame.x, &frame.y);
    gtk_window_get_size(window, &frame.width, &frame.height);
    const FrameExtents extents = manager_frame_extents(window);
    frame.width += extents.left + extents.right;
    frame.height += client_titlebar_height(window) + extents.top + extents.bottom;
    return frame;
}

FramePlacement place_visible_frame(GtkWindow* window, const GdkRectangle& frame) {
    FramePlacement placement;
    placement.frame = frame;
    placement.counted = manager_frame_extents(window);
    const int titlebar = client_titlebar_height(window);
    placement.width = std::max(1, frame.width - placement.counted.left - placement.counted.right);
    placement.height = std::max(1, frame.height - titlebar - placement.counted.top - placement.counted.bottom);
    // A window manager reads where to put a window when it first maps it: the mark must be there by then.
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) mark_user_position(window, frame.x, frame.y);
    gtk_window_move(window, frame.x, frame.y);
    gtk_window_resize(window, placement.width, placement.height);
    return placement;
}

bool refit_to_window_manager_frame(GtkWindow* window, FramePlacement& placement) {
    if (!gtk_widget_get_mapped(GTK_WIDGET(window)) || manager_frame_extents(window) == placement.counted) return false;
    GdkRectangle now{0, 0, 0, 0};
    gtk_window_get_position(window, &now.x, &now.y);
    gtk_window_get_size(window, &now.width, &now.height);
    if (now.x != placement.frame.x || now.y != placement.frame.y || now.width != placement.width ||
        now.height != placement.height) {
        return false;
    }
    placement = place_visible_frame(window, placement.frame);
    return true;
}

}  // namespace mireva::native
