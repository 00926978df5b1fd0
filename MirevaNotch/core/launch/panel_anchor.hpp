#pragma once
// The notch panel's anchor as the launch presentation takes it. Both sides use the same screen
// coordinates (origin at the lower left of the primary screen, y up); the panel knows its screen by its
// frames only, the presentation by a display with an id, under which placement remembers its frames.

#include <optional>
#include <vector>

#include "launch/presentation.hpp"
#include "notch/notch_controller.hpp"

namespace mireva::native {

// primary_root_x: the primary screen's left edge in the display server's root coordinates. The panel's x
// counts from the root's left edge, the presentation's from the primary screen's (they differ when a screen
// sits left of the primary one).
// The display of the panel's screen is the one whose frame is the screen's frame. None when the panel gave
// no anchor, or when its screen is none of the displays (it went away since the panel's last layout).
std::optional<LaunchAnchor> launch_anchor_from_panel(const std::optional<notch::PanelAnchor>& panel,
                                                     const std::vector<PlacementDisplay>& displays,
                                                     double primary_root_x);

}  // namespace mireva::native
