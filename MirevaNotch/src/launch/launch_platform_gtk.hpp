#pragma once
// The launch presentation on GTK 3 / X11: the process-wide controller over the watched windows, the overlay
// window, the page sketch and the desktop's notices (displays, compositor, the animation setting).

#include "launch/presentation.hpp"

namespace mireva::native {

// Made on first use, when it starts to hear the desktop's notices.
LaunchController& launch_controller();

}  // namespace mireva::native
