#include "launch/panel_anchor.hpp"

namespace mireva::native {

std::optional<LaunchAnchor> launch_anchor_from_panel(const std::optional<notch::LaunchAnchor>& panel,
                                                     const std::vector<PlacementDisplay>& displays,
                                                     double primary_root_x) {
    if (!panel) return std::nullopt;
    const notch::Rect& s = panel->screen.frame;
    const Rect frame{s.x - primary_root_x, s.y, s.width, s.height};
    for (const PlacementDisplay& display : displays) {
        if (frames_match(display.frame, frame)) {
            return LaunchAnchor{{panel->point.x - primary_root_x, panel->point.y}, display};
        }
    }
    return std::nullopt;
}

}  // namespace mireva::native
