#pragma once
// The launch overlay on screen: a transparent, click-through window over the presentation's screen that paints
// the overlay's scene on the widget's frame clock.

#include <memory>
#include <string>

#include "launch/presentation.hpp"

namespace mireva::native::launch {

// notch_screen: the launcher panel's other screen, where a second lead cursor departs during the trace.
std::unique_ptr<LaunchOverlay> make_overlay_window(const LaunchGeometry& geometry, LaunchStyle style,
                                                   const std::string& title, const std::optional<Rect>& notch_screen);

}  // namespace mireva::native::launch
