/*
 * Lays the notch panel out on a screen and hit-tests its outline. The constructor turns a screen
 * frame, work area and camera housing into a host window frame and two panel sizes. panel_rect
 * centres either size under the host frame's top edge and outline picks its corner radii. contains
 * rebuilds notch_path from both to test a screen point. The root helpers flip display-server
 * coordinates into screen space.
 */
#include "notch/notch_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace mireva::native::notch {
namespace {

constexpr double kNotchMargin = 40;
constexpr double kPlainMargin = 16;
constexpr double kMaxWidth = 1024;
constexpr double kHeightLimit = 300;
constexpr double kShadowRoom = 20;
constexpr double kBelowMenuBar = 6;
constexpr double kBottomClearance = 16;

}  // namespace

Path notch_path(bool attached, const Rect& rect, double top_radius, double bottom_radius) {
    const double k = kQuarterCircleControl;
    const double r = top_radius, b = bottom_radius;
    const double min_x = rect.min_x(), max_x = rect.max_x(), min_y = rect.min_y(), max_y = rect.max_y();
    Path path;
    if (attached) {
        // When attached, the top edge starts r left of the rect and ends r right of it, and each
        // top corner curve bends back down into the rect's side to make the outward flare.
        path.move_to({min_x - r, min_y});
        path.line_to({max_x + r, min_y});
        path.cubic_to({max_x, min_y + r}, {max_x + k * r, min_y}, {max_x, min_y + k * r});
    } else {
        path.move_to({min_x + r, min_y});
        path.line_to({max_x - r, min_y});
        path.cubic_to({max_x, min_y + r}, {max_x - k * r, min_y}, {max_x, min_y + k * r});
    }
    path.line_to({max_x, max_y - b});
    path.cubic_to({max_x - b, max_y}, {max_x, max_y - k * b}, {max_x - k * b, max_y});
    path.line_to({min_x + b, max_y});
    path.cubic_to({min_x, max_y - b}, {min_x + k * b, max_y}, {min_x, max_y - k * b});
    path.line_to({min_x, min_y + r});
    if (attached) {
        path.cubic_to({min_x - r, min_y}, {min_x, min_y + k * r}, {min_x - k * r, min_y});
    } else {
        path.cubic_to({min_x + r, min_y}, {min_x, min_y + k * r}, {min_x + k * r, min_y});
    }
    path.close();
    return path;
}

NotchGeometry::NotchGeometry() : NotchGeometry(Rect{0, 0, 1440, 900}, Rect{0, 0, 1440, 880}, 0, 0) {}

NotchGeometry::NotchGeometry(const Rect& frame, const Rect& visible, double cw, double ch) {
    // A camera size of zero or less means no notch. For the default 1440 x 900 screen with an
    // 880-high work area: width = min(1416, 1024) = 1024, top = min(880, 900) - 6 = 874, height =
    // min(874 - 16, 300) = 300, collapsed 64 x 34, and the host frame is at 192, 554 with size
    // 1056 x 320.
    has_notch = cw > 0 && ch > 0;
    const double margin = has_notch ? kNotchMargin : kPlainMargin;
    const double width = std::min(std::max(frame.width - (has_notch ? 80.0 : 24.0), 1.0), kMaxWidth);
    // With a notch, the panel hangs from the very top of the screen. Without one, it sits 6 points
    // below the lower of the work area's top and the screen's top.
    const double top = has_notch ? frame.max_y() : std::min(visible.max_y(), frame.max_y()) - kBelowMenuBar;
    const double height_limit = has_notch ? ch + kHeightLimit : kHeightLimit;
    const double height = std::min(std::max(top - visible.min_y() - kBottomClearance, 1.0), height_limit);
    if (has_notch) {
        collapsed_size = {std::min(cw + 80, width), std::min(std::max(ch + 4, 36.0), height)};
    } else {
        collapsed_size = {std::min(64.0, width), std::min(34.0, height)};
    }
    host_frame = {frame.mid_x() - width / 2 - margin, top - height - kShadowRoom, width + 2 * margin,
                  height + kShadowRoom};
    expanded_size = {width, height};
    camera_width = has_notch ? cw : 0;
    camera_height = has_notch ? ch : 0;
}

Rect NotchGeometry::panel_rect(bool expanded) const {
    const Size s = expanded ? expanded_size : collapsed_size;
    // Screen y grows upward, so the panel's top meets host_frame.max_y and the room for the shadow
    // stays below it.
    return {host_frame.mid_x() - s.width / 2, host_frame.max_y() - s.height, s.width, s.height};
}

NotchOutline NotchGeometry::outline(bool expanded) const {
    const Size s = expanded ? expanded_size : collapsed_size;
    // Radii are capped at half the shorter side so opposite corners never overlap. The plain
    // collapsed 64 x 34 panel gets 17 for both, a full pill.
    const double h = std::min(s.width, s.height) / 2;
    NotchOutline result;
    result.attached = has_notch;
    if (has_notch) {
        result.top_radius = std::min(expanded ? 24.0 : 12.0, h);
        result.bottom_radius = std::min(expanded ? 32.0 : 12.0, h);
    } else {
        result.top_radius = std::min(expanded ? 32.0 : 17.0, h);
        result.bottom_radius = std::min(expanded ? 32.0 : 17.0, h);
    }
    return result;
}

bool NotchGeometry::contains(bool expanded, Point screen_point) const {
    const Rect rect = panel_rect(expanded);
    const NotchOutline shape = outline(expanded);
    const Path path =
        notch_path(shape.attached, Rect{0, 0, rect.width, rect.height}, shape.top_radius, shape.bottom_radius);
    // The point is moved into the path's space: x is measured from the panel's left edge and y
    // downward from its top, so a point 5 points below the panel's top gets y = 5.
    return path_contains(path, {screen_point.x - rect.min_x(), rect.max_y() - screen_point.y});
}

std::optional<NotchGeometry> geometry_for_first_screen(const ScreenProvider& screens) {
    const auto screen = screens.first_screen();
    if (!screen) return std::nullopt;
    return NotchGeometry(screen->frame, screen->visible_frame, screen->camera_width, screen->camera_height);
}

Rect screen_rect_from_root(const Rect& r, const Rect& primary) {
    // The rect's bottom edge in root coordinates becomes its screen y. With a primary at 0, 0 of
    // size 1920 x 1080, a rect at root y 0 that is 30 high gets screen y 1080 - 30 = 1050.
    return {r.x, primary.max_y() - (r.y + r.height), r.width, r.height};
}

Point screen_point_from_root(Point p, const Rect& primary) { return {p.x, primary.max_y() - p.y}; }

}  // namespace mireva::native::notch
