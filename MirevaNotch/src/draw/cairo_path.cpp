/*
 * Replays a Path into a cairo context element by element, optionally flipping y against a given
 * height.
 */
#include "draw/cairo_path.hpp"

namespace mireva::native {
namespace {

template <typename MapY>
void append(cairo_t* cr, const Path& path, MapY y) {
    for (const PathElement& e : path.elements()) {
        switch (e.kind) {
            case PathElement::Kind::move: cairo_move_to(cr, e.p.x, y(e.p.y)); break;
            case PathElement::Kind::line: cairo_line_to(cr, e.p.x, y(e.p.y)); break;
            case PathElement::Kind::quad: {
                // Cairo draws cubics only: the quadratic's controls raised to a cubic's.
                double x0 = 0, y0 = 0;
                // The current point is already mapped, so only the control point and end point go
                // through y. For example, a curve from (0,0) with control (3,3) to (6,0) gets
                // cubic controls (2,2) and (4,2).
                cairo_get_current_point(cr, &x0, &y0);
                const double cx = e.c1.x, cy = y(e.c1.y), x1 = e.p.x, y1 = y(e.p.y);
                cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x1 + 2.0 / 3 * (cx - x1),
                               y1 + 2.0 / 3 * (cy - y1), x1, y1);
                break;
            }
            case PathElement::Kind::cubic:
                cairo_curve_to(cr, e.c1.x, y(e.c1.y), e.c2.x, y(e.c2.y), e.p.x, y(e.p.y));
                break;
            case PathElement::Kind::close: cairo_close_path(cr); break;
        }
    }
}

}  // namespace

void append_path(cairo_t* cr, const Path& path) {
    append(cr, path, [](double y) { return y; });
}

void append_path(cairo_t* cr, const Path& path, double flip_height) {
    // Flips the y axis: with height 100, y 20 is drawn at 80.
    append(cr, path, [flip_height](double y) { return flip_height - y; });
}

}  // namespace mireva::native
