#pragma once
// The launch presentation and placement memory on GTK 3 / X11, for the entry points and the rest of the layer:
// the process-wide controllers behind the mireva_launch_* entry points, the desktop's displays in desktop
// coordinates and the watched windows' frames.

#include "launch/desktop_displays.hpp"
#include "launch/launch_platform_gtk.hpp"
#include "launch/placement_platform_gtk.hpp"
#include "launch/window_watch.hpp"
