/*
 * Small tests and set operations on axis-aligned rectangles stored as an origin plus a size: a
 * tolerant frame comparison, the strict overlap, containment, and the finiteness and area checks
 * that has_area builds from is_finite.
 */
#include "base/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace mireva::native {

bool frames_match(const Rect& a, const Rect& b) {
    // Each of the four fields may differ by up to one point, inclusive, so {0,0,100,50} matches
    // {1,0,99,51}.
    return std::fabs(a.x - b.x) <= 1 && std::fabs(a.y - b.y) <= 1 && std::fabs(a.width - b.width) <= 1 &&
           std::fabs(a.height - b.height) <= 1;
}

std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.min_x(), b.min_x()), y0 = std::max(a.min_y(), b.min_y());
    const double x1 = std::min(a.max_x(), b.max_x()), y1 = std::min(a.max_y(), b.max_y());
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool contains(const Rect& outer, const Rect& inner) {
    return inner.min_x() >= outer.min_x() && inner.min_y() >= outer.min_y() && inner.max_x() <= outer.max_x() &&
           inner.max_y() <= outer.max_y();
}

bool is_finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool is_finite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

bool has_area(const Rect& r) { return is_finite(r) && r.width > 0 && r.height > 0; }

}  // namespace mireva::native
