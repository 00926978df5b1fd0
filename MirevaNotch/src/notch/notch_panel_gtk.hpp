// The launcher panel on the X11 desktop: one never-released controller with its window, created on first use
// by an entry point or the launch anchor. C++ only; the core reaches it through the mireva_notch_* entry points.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "notch/notch_controller.hpp"
#include "notch/notch_settings_menu.hpp"  // set_notch_settings_menu_factory, for tests and tools

namespace mireva::native::notch {

// The controller, created on first use. Main thread only.
NotchController& shared_notch_controller();
// The panel's host-frame window (on screen while the panel is expanded or moving) and the collapsed pill's
// window (on screen while the panel is), for tests and tools; null until the controller exists.
GtkWidget* notch_panel_window();
GtkWidget* notch_pill_window();
// Whether the panel is between its collapsed and expanded forms; for tests that sample its pixels.
bool notch_panel_animating();

// The point a launch presentation is drawn from; collapses the panel. None off the main thread, while the
// panel is inactive or hidden.
std::optional<PanelAnchor> notch_launch_anchor();

// Pretends the screen has a camera housing of width x height points at its top centre, so the notch layout
// (the attached, flared outline) can be seen and tested on a desktop that has none. Tools and tests only.
void set_notch_camera_housing(double width, double height);

}  // namespace mireva::native::notch
