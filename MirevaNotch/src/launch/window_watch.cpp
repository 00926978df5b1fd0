/*
 * Keeps one WindowState per watched window in a process-wide map keyed by the window's address,
 * and routes each window's GDK events to the launch and placement controllers. watch adds the
 * entry and connects handlers once. A weak reference removes the entry when the object is
 * disposed, and is_live tests exactly that entry. Configure and _NET_FRAME_EXTENTS property events
 * may refit a window placed before its frame extents were known. window_outer_frame reports the
 * requested frame until a configure of the mapped window clears it.
 */
#include "launch/window_watch.hpp"

#include <unordered_map>

#include "gtk/signal.hpp"
#include "gtk/signals.hpp"
#include "launch/desktop_displays.hpp"
#include "launch/launch_platform_gtk.hpp"
#include "launch/placement_platform_gtk.hpp"

namespace mireva::native {
namespace {

std::unordered_map<const void*, WindowState>& window_states() {
    static std::unordered_map<const void*, WindowState> states;
    return states;
}

// Erased by address, so is_live for that pointer is false from then on.
void window_gone(gpointer, GObject* where) { window_states().erase(where); }

// The window manager's frame, once it tells its size, refits a window placed before it did.
void follow_window_manager_frame(GtkWidget* widget) {
    auto it = window_states().find(widget);
    // A window never placed through place_visible_frame has no placement to refit.
    if (it == window_states().end() || !it->second.placement) return;
    WindowState& state = it->second;
    if (refit_to_window_manager_frame(GTK_WINDOW(widget), *state.placement)) {
        // The refit asked for the same visible frame again, so that frame stays requested until a
        // later configure confirms it.
        state.requested = rect_from_gdk(state.placement->frame);
    } else if (state.requested && gtk_widget_get_mapped(widget)) {
        // Until the window is mapped GTK keeps what was asked, to apply it when it shows the window.
        state.requested.reset();
    }
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*) {
    follow_window_manager_frame(widget);
    placement_controller().window_changed(widget);
    return FALSE;
}

gboolean on_property(GtkWidget* widget, GdkEventProperty* event) {
    if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) follow_window_manager_frame(widget);
    return FALSE;
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState*) {
    placement_controller().window_changed(widget);
    return FALSE;
}

// Returning FALSE lets the close go on to destroy; both controllers are told here and again in
// on_destroy, since a window destroyed in code gets no delete-event.
gboolean on_delete(GtkWidget* widget, GdkEvent*) {
    launch_controller().window_closed(widget);
    placement_controller().window_closing(widget);
    return FALSE;
}

void on_destroy(GtkWidget* widget) {
    launch_controller().window_closed(widget);
    placement_controller().window_closing(widget);
}

}  // namespace

WindowState& watch(GtkWindow* window) {
    // A repeated watch finds the existing entry and connects nothing a second time.
    const auto [it, first] = window_states().try_emplace(window);
    if (first) {
        // Its state is dropped when the window is disposed of.
        g_object_weak_ref(G_OBJECT(window), window_gone, nullptr);
        GtkWidget* widget = GTK_WIDGET(window);
        gtk::connect_for_life(widget, gtk::signals::configure_event, on_configure);
        // Without this mask GDK delivers no property events, and on_property would never see
        // _NET_FRAME_EXTENTS change.
        gtk_widget_add_events(widget, GDK_PROPERTY_CHANGE_MASK);
        gtk::connect_for_life(widget, gtk::signals::property_notify_event, on_property);
        gtk::connect_for_life(widget, gtk::signals::window_state_event, on_state);
        gtk::connect_for_life(widget, gtk::signals::delete_event, on_delete);
        gtk::connect_for_life(widget, gtk::signals::destroy, on_destroy);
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
