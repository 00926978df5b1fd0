#pragma once
// The launch presentation and placement memory on GTK 3 / X11: the process-wide controllers behind the
// mireva_launch_* entry points, for the demo tool and the window tests.

#include <gtk/gtk.h>

#include "launch/desktop_displays.hpp"
#include "launch/launch_platform_gtk.hpp"
#include "launch/placement_platform_gtk.hpp"
#include "launch/presentation.hpp"
#include "launch/window_watch.hpp"
#include "placement/placement.hpp"
