#pragma once
// The desktop's displays as the launch presentation and placement memory count them: frames in desktop
// coordinates (origin bottom-left of the primary monitor, y up), the primary display first, and the notices
// that the set of monitors or their arrangement changed.

#include <functional>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "gtk/signal.hpp"
#include "placement/placement.hpp"

namespace mireva::native {

// The primary monitor's frame in GDK's coordinates; empty without one.
GdkRectangle primary_frame();
// Desktop coordinates from and to GDK's (top-left of the root window, y down).
Rect rect_from_gdk(const GdkRectangle& r);
GdkRectangle rect_to_gdk(const Rect& r);

// Every monitor of the default display, the primary one first.
std::vector<PlacementDisplay> all_displays();
// The monitor that holds most of a mapped window; none for a window not on screen.
std::optional<PlacementDisplay> display_at_window(GtkWindow* window);

// Calls changed whenever a monitor comes or goes, or the screen changes size or arrangement, for as long as
// this lives.
class DisplayChangeWatch {
public:
    explicit DisplayChangeWatch(std::function<void()> changed);
    DisplayChangeWatch(const DisplayChangeWatch&) = delete;
    DisplayChangeWatch& operator=(const DisplayChangeWatch&) = delete;

private:
    std::function<void()> changed_;
    gtk::SignalConnections connections_;  // declared last: disconnected before changed_ goes
};

}  // namespace mireva::native
