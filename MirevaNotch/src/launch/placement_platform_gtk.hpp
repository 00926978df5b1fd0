#pragma once
// Window placement memory on GTK 3 / X11: the process-wide controller over the desktop's displays and the
// watched windows, its records in the user-defaults file.

#include "placement/placement.hpp"

namespace mireva::native {

// Made on first use; from then on quitting the application writes every tracked window's last normal frame.
PlacementController& placement_controller();

}  // namespace mireva::native
