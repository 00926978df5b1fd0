/*
 * Turns the notch panel's anchor into a launch anchor. It moves the panel's x and its screen's
 * frame from root coordinates to primary-screen coordinates, then picks the first display whose
 * frame matches that screen.
 */
#include "launch/panel_anchor.hpp"

namespace mireva::native {

std::optional<LaunchAnchor> launch_anchor_from_panel(const std::optional<notch::PanelAnchor>& panel,
                                                     const std::vector<PlacementDisplay>& displays,
                                                     double primary_root_x) {
    if (!panel) return std::nullopt;
    Rect frame = panel->screen.frame;
    // Only x is shifted: y already shares the primary screen's origin. For example, with the
    // primary screen at root x 1920, a panel screen at root x 1920 becomes x 0.
    frame.x -= primary_root_x;
    for (const PlacementDisplay& display : displays) {
        if (frames_match(display.frame, frame)) {
            return LaunchAnchor{{panel->point.x - primary_root_x, panel->point.y}, display};
        }
    }
    return std::nullopt;
}

}  // namespace mireva::native
