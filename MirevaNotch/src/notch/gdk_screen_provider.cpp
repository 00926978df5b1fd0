/*
 * Reports the primary monitor as screen metrics: its integer geometry and work area become rects,
 * each expressed relative to the monitor's own geometry, which is passed as both the rect and the
 * reference.
 */
#include "notch/gdk_screen_provider.hpp"

#include "gtk/monitors.hpp"

namespace mireva::native::notch {
namespace {

Rect to_rect(const GdkRectangle& r) {
    return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
            static_cast<double>(r.height)};
}

}  // namespace

std::optional<ScreenMetrics> GdkScreenProvider::first_screen() const {
    // With no display, or no monitor from primary_monitor, there are no metrics at all.
    if (!display_) return std::nullopt;
    GdkMonitor* monitor = gtk::primary_monitor(display_);
    if (!monitor) return std::nullopt;
    GdkRectangle geometry{};
    GdkRectangle workarea{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    // The panel's screen is the reference of screen coordinates, as the primary screen is.
    const Rect primary = to_rect(geometry);
    return ScreenMetrics{screen_rect_from_root(primary, primary), screen_rect_from_root(to_rect(workarea), primary), 0,
                         0};
}

}  // namespace mireva::native::notch
