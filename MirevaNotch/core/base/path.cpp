/*
 * Implements the path queries and builders declared alongside flatten: pen-position and first-move
 * lookups, translation, Bézier point evaluation, the non-zero winding hit test and the rounded
 * rectangle outline. path_contains feeds every flattened piece to crossing and closes any contour
 * left open by itself.
 */
#include "base/path.hpp"

#include <algorithm>

namespace mireva::native {
namespace {

// Segments per curve in the hit test; at a radius of 32 points the chord error is about 0.002 points.
constexpr int kHitTestSegments = 64;

// Winding contribution of one edge for a ray cast toward +x from the point.
int crossing(Point a, Point b, Point p) {
    // side is positive when p lies left of the directed edge a→b. An upward edge crossing the ray
    // counts +1 only with p on its left, a downward one -1 only with p on its right. The half-open
    // test on y stops a vertex shared by two edges from being counted twice.
    const double side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
    if (a.y <= p.y) {
        if (b.y > p.y && side > 0) return 1;
    } else if (b.y <= p.y && side < 0) {
        return -1;
    }
    return 0;
}

}  // namespace

std::optional<Point> Path::current_point() const {
    std::optional<Point> current, start;
    for (const PathElement& e : elements_) {
        if (e.kind == PathElement::Kind::close) {
            // A close puts the pen back on the last move's point; a close before any move leaves
            // it empty.
            current = start;
            continue;
        }
        if (e.kind == PathElement::Kind::move) start = e.p;
        current = e.p;
    }
    return current;
}

std::optional<Point> Path::first_move() const {
    for (const PathElement& e : elements_)
        if (e.kind == PathElement::Kind::move) return e.p;
    return std::nullopt;
}

Path Path::translated(double dx, double dy) const {
    Path out = *this;
    for (PathElement& e : out.elements_) {
        // All three slots move, so curve controls keep their offsets from the end points.
        for (Point* p : {&e.p, &e.c1, &e.c2}) {
            p->x += dx;
            p->y += dy;
        }
    }
    return out;
}

Point quad_at(Point p0, Point c, Point p1, double t) {
    const double u = 1 - t;
    return {u * u * p0.x + 2 * u * t * c.x + t * t * p1.x, u * u * p0.y + 2 * u * t * c.y + t * t * p1.y};
}

Point cubic_at(Point p0, Point c1, Point c2, Point p1, double t) {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p0.x + b * c1.x + c * c2.x + d * p1.x, a * p0.y + b * c1.y + c * c2.y + d * p1.y};
}

bool path_contains(const Path& path, Point p) {
    int winding = 0;
    Point start, last;
    bool open = false;
    flatten(path, kHitTestSegments, kHitTestSegments, [&](PathElement::Kind kind, Point from, Point to) {
        switch (kind) {
            case PathElement::Kind::move:
                // A new move implicitly closes the previous open contour with the edge from its
                // last point back to its start.
                if (open) winding += crossing(last, start, p);
                start = to;
                open = true;
                break;
            case PathElement::Kind::close:
                if (open) winding += crossing(from, to, p);
                open = false;
                break;
            default: winding += crossing(from, to, p); break;
        }
        last = to;
    });
    if (open) winding += crossing(last, start, p);
    return winding != 0;
}

Path rounded_rect_path(const Rect& r, double rx, double ry) {
    constexpr double kControl = kQuarterCircleControl;
    // Radii are clamped so opposite corners never overlap: a rectangle 20 wide asked for rx 15
    // gets rx 10.
    rx = std::clamp(rx, 0.0, r.width / 2);
    ry = std::clamp(ry, 0.0, r.height / 2);
    Path p;
    p.move_to({r.min_x() + rx, r.max_y()});
    p.line_to({r.max_x() - rx, r.max_y()});
    p.cubic_to({r.max_x(), r.max_y() - ry}, {r.max_x() - rx * kControl, r.max_y()},
               {r.max_x(), r.max_y() - ry * kControl});
    p.line_to({r.max_x(), r.min_y() + ry});
    p.cubic_to({r.max_x() - rx, r.min_y()}, {r.max_x(), r.min_y() + ry * kControl},
               {r.max_x() - rx * kControl, r.min_y()});
    p.line_to({r.min_x() + rx, r.min_y()});
    p.cubic_to({r.min_x(), r.min_y() + ry}, {r.min_x() + rx * kControl, r.min_y()},
               {r.min_x(), r.min_y() + ry * kControl});
    p.line_to({r.min_x(), r.max_y() - ry});
    p.cubic_to({r.min_x() + rx, r.max_y()}, {r.min_x(), r.max_y() - ry * kControl},
               {r.min_x() + rx * kControl, r.max_y()});
    p.close();
    return p;
}

}  // namespace mireva::native
