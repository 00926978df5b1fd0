#pragma once
// The launch overlay on screen: a transparent, click-through window over the presentation's screen that paints
// the overlay's scene on the widget's frame clock.

#include <memory>
#include <string>

#include "launch/presentation.hpp"

namespace mireva::native::launch {

std::unique_ptr<LaunchOverlay> make_overlay_window(const LaunchGeometry& geometry, LaunchStyle style,
                                                   const std::string& title);

}  // namespace mireva::native::launch
