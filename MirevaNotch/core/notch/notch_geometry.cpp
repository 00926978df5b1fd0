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
// Segments per cubic in the hit test; at a radius of 32 points the chord error is about 0.002 points.
constexpr int kCurveSegments = 64;

Point cubic_point(Point p0, Point c1, Point c2, Point p3, double t) {
    const double u = 1 - t;
    const double a = u * u * u;
    const double b = 3 * u * u * t;
    const double c = 3 * u * t * t;
    const double d = t * t * t;
    return {a * p0.x + b * c1.x + c * c2.x + d * p3.x, a * p0.y + b * c1.y + c * c2.y + d * p3.y};
}

// Winding contribution of one edge for a ray cast toward +x from the point.
int crossing(Point a, Point b, Point p) {
    const double side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
    if (a.y <= p.y) {
        if (b.y > p.y && side > 0) return 1;
    } else if (b.y <= p.y && side < 0) {
        return -1;
    }
    return 0;
}

}  // namespace

Path notch_path(bool attached, const Rect& rect, double top_radius, double bottom_radius) {
    const double k = kQuarterCircleControl;
    const double r = top_radius, b = bottom_radius;
    const double min_x = rect.min_x(), max_x = rect.max_x(), min_y = rect.min_y(), max_y = rect.max_y();
    Path path;
    auto move = [&](Point p) { path.push_back({PathElement::Kind::move_to, {p, {}, {}}}); };
    auto line = [&](Point p) { path.push_back({PathElement::Kind::line_to, {p, {}, {}}}); };
    auto curve = [&](Point c1, Point c2, Point end) { path.push_back({PathElement::Kind::curve_to, {c1, c2, end}}); };

    if (attached) {
        move({min_x - r, min_y});
        line({max_x + r, min_y});
        curve({max_x + k * r, min_y}, {max_x, min_y + k * r}, {max_x, min_y + r});
    } else {
        move({min_x + r, min_y});
        line({max_x - r, min_y});
        curve({max_x - k * r, min_y}, {max_x, min_y + k * r}, {max_x, min_y + r});
    }
    line({max_x, max_y - b});
    curve({max_x, max_y - k * b}, {max_x - k * b, max_y}, {max_x - b, max_y});
    line({min_x + b, max_y});
    curve({min_x + k * b, max_y}, {min_x, max_y - k * b}, {min_x, max_y - b});
    line({min_x, min_y + r});
    if (attached) {
        curve({min_x, min_y + k * r}, {min_x - k * r, min_y}, {min_x - r, min_y});
    } else {
        curve({min_x, min_y + k * r}, {min_x + k * r, min_y}, {min_x + r, min_y});
    }
    path.push_back({PathElement::Kind::close, {}});
    return path;
}

bool path_contains(const Path& path, Point p) {
    int winding = 0;
    Point start{}, current{};
    bool open = false;
    auto edge = [&](Point to) {
        winding += crossing(current, to, p);
        current = to;
    };
    for (const auto& element : path) {
        switch (element.kind) {
            case PathElement::Kind::move_to:
                if (open) edge(start);
                start = current = element.points[0];
                open = true;
                break;
            case PathElement::Kind::line_to: edge(element.points[0]); break;
            case PathElement::Kind::curve_to: {
                const Point from = current;
                for (int i = 1; i <= kCurveSegments; ++i) {
                    edge(cubic_point(from, element.points[0], element.points[1], element.points[2],
                                     static_cast<double>(i) / kCurveSegments));
                }
                break;
            }
            case PathElement::Kind::close:
                if (open) edge(start);
                open = false;
                break;
        }
    }
    // A fill closes an open sub-path implicitly.
    if (open) edge(start);
    return winding != 0;
}

NotchGeometry::NotchGeometry() : NotchGeometry(Rect{0, 0, 1440, 900}, Rect{0, 0, 1440, 880}, 0, 0) {}

NotchGeometry::NotchGeometry(const Rect& frame, const Rect& visible, double cw, double ch) {
    has_notch = cw > 0 && ch > 0;
    const double margin = has_notch ? kNotchMargin : kPlainMargin;
    const double width = std::min(std::max(frame.width - (has_notch ? 80.0 : 24.0), 1.0), kMaxWidth);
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
    return {host_frame.mid_x() - s.width / 2, host_frame.max_y() - s.height, s.width, s.height};
}

NotchOutline NotchGeometry::outline(bool expanded) const {
    const Size s = expanded ? expanded_size : collapsed_size;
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
    return path_contains(path, {screen_point.x - rect.min_x(), rect.max_y() - screen_point.y});
}

std::optional<NotchGeometry> geometry_for_first_screen(const ScreenProvider& screens) {
    const auto screen = screens.first_screen();
    if (!screen) return std::nullopt;
    return NotchGeometry(screen->frame, screen->visible_frame, screen->camera_width, screen->camera_height);
}

Rect screen_rect_from_root(const Rect& r, const Rect& primary) {
    return {r.x, primary.max_y() - (r.y + r.height), r.width, r.height};
}

Point screen_point_from_root(Point p, const Rect& primary) { return {p.x, primary.max_y() - p.y}; }

}  // namespace mireva::native::notch
