#include "launch/window_watch.hpp"

#include <unordered_map>

#include "gtk/signal.hpp"
#include "launch/desktop_displays.hpp"
#include "launch/launch_platform_gtk.hpp"
#include "launch/placement_platform_gtk.hpp"

namespace mireva::native {
namespace {

std::unordered_map<const void*, WindowState>& window_states() {
    static std::unordered_map<const void*, WindowState> states;
    return states;
}

void window_gone(gpointer, GObject* where) { window_states().erase(where); }

// The window manager's frame, once it tells its size, refits a window placed before it did.
void follow_window_manager_frame(GtkWidget* widget) {
    auto it = window_states().find(widget);
    if (it == window_states().end() || !it->second.placement) return;
    WindowState& state = it->second;
    if (refit_to_window_manager_frame(GTK_WINDOW(widget), *state.placement)) {
        state.requested = rect_from_gdk(state.placement->frame);
    } else if (state.requested && gtk_widget_get_mapped(widget)) {
        // Until the window is mapped GTK keeps what was asked, to apply it when it shows the window.
        state.requested.reset();
    }
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer) {
    follow_window_manager_frame(widget);
    placement_controller().window_changed(widget);
    return FALSE;
}

gboolean on_property(GtkWidget* widget, GdkEventProperty* event, gpointer) {
    if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) follow_window_manager_frame(widget);
    return FALSE;
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState*, gpointer) {
    placement_controller().window_changed(widget);
    return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    launch_controller().window_closed(widget);
    placement_controller().window_closing(widget);
    return FALSE;
}

void on_destroy(GtkWidget* widget, gpointer) {
    launch_controller().window_closed(widget);
    placement_controller().window_closing(widget);
}

}  // namespace

WindowState& watch(GtkWindow* window) {
    const auto [it, first] = window_states().try_emplace(window);
    if (first) {
        // The handlers need no data and end with the window; its state is dropped when the window is disposed of.
        g_object_weak_ref(G_OBJECT(window), window_gone, nullptr);
        gtk::connect_for_life(window, "configure-event", G_CALLBACK(on_configure), nullptr);
        gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK);
        gtk::connect_for_life(window, "property-notify-event", G_CALLBACK(on_property), nullptr);
        gtk::connect_for_life(window, "window-state-event", G_CALLBACK(on_state), nullptr);
        gtk::connect_for_life(window, "delete-event", G_CALLBACK(on_delete), nullptr);
        gtk::connect_for_life(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    }
    return it->second;
}

bool is_live(const void* window) { return window_states().contains(window); }

Rect window_outer_frame(GtkWindow* window) {
    if (auto it = window_states().find(window); it != window_states().end() && it->second.requested) {
        return *it->second.requested;
    }
    return rect_from_gdk(visible_frame(window));
}

}  // namespace mireva::native
