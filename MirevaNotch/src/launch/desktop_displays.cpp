/*
 * Converts between GDK's monitor geometry (origin top-left of the root window, y down) and desktop
 * coordinates (origin at the primary monitor's bottom-left, y up). It also lists monitors as
 * PlacementDisplay records with the primary one first. Both conversions read the primary frame
 * again on every call, so a rearranged desktop shows up without any cached state.
 * DisplayChangeWatch connects the display's monitor-added and monitor-removed signals and the
 * screen's size and arrangement signals to one callback.
 */
#include "launch/desktop_displays.hpp"

#include <cmath>
#include <string>

#include "gtk/monitors.hpp"
#include "gtk/signals.hpp"

namespace mireva::native {
namespace {

// A display is known by its model name where the monitor gives a usable one, else by its place in the list.
PlacementDisplay display_of(GdkMonitor* monitor, int index) {
    GdkRectangle frame, work;
    gdk_monitor_get_geometry(monitor, &frame);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    // The model name becomes the id only when it is non-null, non-empty, valid UTF-8 and at most
    // 128 characters. Otherwise the list position gives an id such as "display-2", which follows
    // the monitor's index and so can change when monitors are reordered.
    std::string id = model && *model && g_utf8_validate(model, -1, nullptr) && g_utf8_strlen(model, -1) <= 128
                         ? std::string(model)
                         : "display-" + std::to_string(index);
    return {id, rect_from_gdk(frame), rect_from_gdk(work)};
}

}  // namespace

GdkRectangle primary_frame() {
    // With no primary monitor the zero rectangle is used, so the conversions below keep GDK's x as
    // is and flip y around 0.
    return gtk::primary_geometry(gdk_display_get_default()).value_or(GdkRectangle{0, 0, 0, 0});
}

Rect rect_from_gdk(const GdkRectangle& r) {
    // Example: with the primary at (0,0,1920,1080) and r=(100,200,800,600), x=100 and
    // y=1080-(200+600)=280, which is the distance from the primary's bottom edge to r's bottom
    // edge.
    const GdkRectangle p = primary_frame();
    return {static_cast<double>(r.x - p.x), static_cast<double>((p.y + p.height) - (r.y + r.height)),
            static_cast<double>(r.width), static_cast<double>(r.height)};
}

GdkRectangle rect_to_gdk(const Rect& r) {
    const GdkRectangle p = primary_frame();
    // This is the inverse of rect_from_gdk, rounding each value to the nearest pixel. With the
    // example above, y=1080-280-600=200 again.
    return {static_cast<int>(std::lround(r.x)) + p.x, static_cast<int>(std::lround((p.y + p.height) - r.y - r.height)),
            static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height))};
}

std::vector<PlacementDisplay> all_displays() {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<PlacementDisplay> out;
    if (!display) return out;
    GdkMonitor* primary = gtk::primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        auto d = display_of(m, i);
        // Inserting at the front keeps the primary first while the other monitors stay in GDK's
        // order.
        if (m == primary) {
            out.insert(out.begin(), d);
        } else {
            out.push_back(d);
        }
    }
    return out;
}

std::optional<PlacementDisplay> display_at_window(GtkWindow* window) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // A window that has no GdkWindow or is not mapped has no monitor to report.
    if (!display || !gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    // The monitor's index is looked up so that display_of gives the same fallback id as
    // all_displays does.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        if (gdk_display_get_monitor(display, i) == monitor) return display_of(monitor, i);
    }
    return std::nullopt;
}

DisplayChangeWatch::DisplayChangeWatch(std::function<void()> changed) : changed_(std::move(changed)) {
    // Each signal's handler takes this alone and leaves the signal's own arguments unread.
    const auto notify = [](DisplayChangeWatch* self) { self->changed_(); };
    // Without a default display or screen, that object's signals are not connected and never call
    // changed.
    if (GdkDisplay* display = gdk_display_get_default()) {
        for (const auto signal : {gtk::signals::monitor_added, gtk::signals::monitor_removed}) {
            connections_.connect(display, signal, notify, this);
        }
    }
    if (GdkScreen* screen = gdk_screen_get_default()) {
        for (const auto signal : {gtk::signals::size_changed, gtk::signals::monitors_changed}) {
            connections_.connect(screen, signal, notify, this);
        }
    }
}

}  // namespace mireva::native
