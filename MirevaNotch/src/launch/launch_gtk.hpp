#pragma once
// The launch presentation and placement memory on GTK 3 / X11: the process-wide controllers behind the
// mireva_launch_* entry points, for the demo tool and the window tests.

#include <gtk/gtk.h>

#include "launch/desktop_displays.hpp"
#include "launch/presentation.hpp"
#include "placement/placement.hpp"

namespace mireva::native {

LaunchController& launch_controller();
PlacementController& placement_controller();

// The window's frame as a person sees it (window_frame_x11.hpp), or the one just asked for until the window
// manager has answered.
Rect window_outer_frame(GtkWindow* window);

}  // namespace mireva::native
