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

Point cubicPoint(Point p0, Point c1, Point c2, Point p3, double t) {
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

Path notchPath(bool attached, const Rect& r, double R, double B) {
    const double k = kQuarterCircleControl;
    const double minX = r.minX(), maxX = r.maxX(), minY = r.minY(), maxY = r.maxY();
    Path path;
    auto move = [&](Point p) { path.push_back({PathElement::Kind::MoveTo, {p, {}, {}}}); };
    auto line = [&](Point p) { path.push_back({PathElement::Kind::LineTo, {p, {}, {}}}); };
    auto curve = [&](Point c1, Point c2, Point end) { path.push_back({PathElement::Kind::CurveTo, {c1, c2, end}}); };

    if (attached) {
        move({minX - R, minY});
        line({maxX + R, minY});
        curve({maxX + k * R, minY}, {maxX, minY + k * R}, {maxX, minY + R});
    } else {
        move({minX + R, minY});
        line({maxX - R, minY});
        curve({maxX - k * R, minY}, {maxX, minY + k * R}, {maxX, minY + R});
    }
    line({maxX, maxY - B});
    curve({maxX, maxY - k * B}, {maxX - k * B, maxY}, {maxX - B, maxY});
    line({minX + B, maxY});
    curve({minX + k * B, maxY}, {minX, maxY - k * B}, {minX, maxY - B});
    line({minX, minY + R});
    if (attached) {
        curve({minX, minY + k * R}, {minX - k * R, minY}, {minX - R, minY});
    } else {
        curve({minX, minY + k * R}, {minX + k * R, minY}, {minX + R, minY});
    }
    path.push_back({PathElement::Kind::Close, {}});
    return path;
}

bool pathContains(const Path& path, Point p) {
    int winding = 0;
    Point start{}, current{};
    bool open = false;
    auto edge = [&](Point to) {
        winding += crossing(current, to, p);
        current = to;
    };
    for (const auto& element : path) {
        switch (element.kind) {
            case PathElement::Kind::MoveTo:
                if (open) edge(start);
                start = current = element.points[0];
                open = true;
                break;
            case PathElement::Kind::LineTo: edge(element.points[0]); break;
            case PathElement::Kind::CurveTo: {
                const Point from = current;
                for (int i = 1; i <= kCurveSegments; ++i) {
                    edge(cubicPoint(from, element.points[0], element.points[1], element.points[2],
                                    static_cast<double>(i) / kCurveSegments));
                }
                break;
            }
            case PathElement::Kind::Close:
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

NotchGeometry::NotchGeometry(const Rect& F, const Rect& V, double cw, double ch) {
    hasNotch = cw > 0 && ch > 0;
    const double margin = hasNotch ? kNotchMargin : kPlainMargin;
    const double W = std::min(std::max(F.width - (hasNotch ? 80.0 : 24.0), 1.0), kMaxWidth);
    const double T = hasNotch ? F.maxY() : std::min(V.maxY(), F.maxY()) - kBelowMenuBar;
    const double L = hasNotch ? ch + kHeightLimit : kHeightLimit;
    const double H = std::min(std::max(T - V.minY() - kBottomClearance, 1.0), L);
    if (hasNotch) {
        collapsedSize = {std::min(cw + 80, W), std::min(std::max(ch + 4, 36.0), H)};
    } else {
        collapsedSize = {std::min(64.0, W), std::min(34.0, H)};
    }
    hostFrame = {F.midX() - W / 2 - margin, T - H - kShadowRoom, W + 2 * margin, H + kShadowRoom};
    expandedSize = {W, H};
    cameraWidth = hasNotch ? cw : 0;
    cameraHeight = hasNotch ? ch : 0;
}

Rect NotchGeometry::panelRect(bool expanded) const {
    const Size s = expanded ? expandedSize : collapsedSize;
    return {hostFrame.midX() - s.width / 2, hostFrame.maxY() - s.height, s.width, s.height};
}

NotchOutline NotchGeometry::outline(bool expanded) const {
    const Size s = expanded ? expandedSize : collapsedSize;
    const double h = std::min(s.width, s.height) / 2;
    NotchOutline result;
    result.attached = hasNotch;
    if (hasNotch) {
        result.topRadius = std::min(expanded ? 24.0 : 12.0, h);
        result.bottomRadius = std::min(expanded ? 32.0 : 12.0, h);
    } else {
        result.topRadius = std::min(expanded ? 32.0 : 17.0, h);
        result.bottomRadius = std::min(expanded ? 32.0 : 17.0, h);
    }
    return result;
}

bool NotchGeometry::contains(bool expanded, Point screenPoint) const {
    const Rect rect = panelRect(expanded);
    const NotchOutline shape = outline(expanded);
    const Path path =
        notchPath(shape.attached, Rect{0, 0, rect.width, rect.height}, shape.topRadius, shape.bottomRadius);
    return pathContains(path, {screenPoint.x - rect.minX(), rect.maxY() - screenPoint.y});
}

std::optional<NotchGeometry> geometryForFirstScreen(const ScreenProvider& screens) {
    const auto screen = screens.firstScreen();
    if (!screen) return std::nullopt;
    return NotchGeometry(screen->frame, screen->visibleFrame, screen->cameraWidth, screen->cameraHeight);
}

Rect screenRectFromRoot(const Rect& r, const Rect& primary) {
    return {r.x, primary.maxY() - (r.y + r.height), r.width, r.height};
}

Point screenPointFromRoot(Point p, const Rect& primary) { return {p.x, primary.maxY() - p.y}; }

}  // namespace mireva::native::notch
