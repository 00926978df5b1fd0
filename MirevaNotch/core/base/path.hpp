#pragma once
// Outlines as move, line, quadratic, cubic and close elements, with the walks every user of them needs:
// flattening curves into straight pieces and the non-zero winding hit test.

#include <optional>
#include <vector>

#include "base/geometry.hpp"

namespace mireva::native {

struct PathElement {
    enum class Kind { move, line, quad, cubic, close };
    Kind kind = Kind::move;
    Point p;       // end point (unused for close)
    Point c1, c2;  // controls: c1 for quad, c1 and c2 for cubic
    bool operator==(const PathElement&) const = default;
};

class Path {
public:
    Path() = default;
    explicit Path(std::vector<PathElement> elements) : elements_(std::move(elements)) {}

    void move_to(Point p) { elements_.push_back({PathElement::Kind::move, p, {}, {}}); }
    void line_to(Point p) { elements_.push_back({PathElement::Kind::line, p, {}, {}}); }
    void quad_to(Point p, Point c) { elements_.push_back({PathElement::Kind::quad, p, c, {}}); }
    // The end point first, then the two controls.
    void cubic_to(Point p, Point c1, Point c2) { elements_.push_back({PathElement::Kind::cubic, p, c1, c2}); }
    void close() { elements_.push_back({PathElement::Kind::close, {}, {}, {}}); }
    const std::vector<PathElement>& elements() const { return elements_; }
    bool empty() const { return elements_.empty(); }
    // Where a pen stands after drawing the path (a close returns it to its contour's start).
    std::optional<Point> current_point() const;
    std::optional<Point> first_move() const;
    Path translated(double dx, double dy) const;
    bool operator==(const Path&) const = default;

private:
    std::vector<PathElement> elements_;
};

Point quad_at(Point p0, Point c, Point p1, double t);
Point cubic_at(Point p0, Point c1, Point c2, Point p1, double t);

// Walks a path's elements as straight pieces, each curve in the given number of segments:
// visit(kind, from, to) with kind move (from == to, the new contour's start), line or close (back to the
// contour's start).
template <typename Visit>
void flatten(const Path& path, int per_quad, int per_cubic, Visit&& visit) {
    Point current, contour_start;
    for (const PathElement& e : path.elements()) {
        switch (e.kind) {
            case PathElement::Kind::move:
                current = contour_start = e.p;
                visit(PathElement::Kind::move, current, current);
                break;
            case PathElement::Kind::line:
                visit(PathElement::Kind::line, current, e.p);
                current = e.p;
                break;
            case PathElement::Kind::quad: {
                Point prev = current;
                for (int i = 1; i <= per_quad; ++i) {
                    const Point next = quad_at(current, e.c1, e.p, static_cast<double>(i) / per_quad);
                    visit(PathElement::Kind::line, prev, next);
                    prev = next;
                }
                current = e.p;
                break;
            }
            case PathElement::Kind::cubic: {
                Point prev = current;
                for (int i = 1; i <= per_cubic; ++i) {
                    const Point next = cubic_at(current, e.c1, e.c2, e.p, static_cast<double>(i) / per_cubic);
                    visit(PathElement::Kind::line, prev, next);
                    prev = next;
                }
                current = e.p;
                break;
            }
            case PathElement::Kind::close:
                visit(PathElement::Kind::close, current, contour_start);
                current = contour_start;
                break;
        }
    }
}

// Non-zero winding rule over the path, its curves flattened finely enough that the error stays far below a
// hundredth of a point at the panel's radii. An open contour counts as closed, as a fill closes it.
bool path_contains(const Path& path, Point point);

// A rectangle with elliptical corners of radii rx and ry, each clamped to half its side.
Path rounded_rect_path(const Rect& r, double rx, double ry);

}  // namespace mireva::native
