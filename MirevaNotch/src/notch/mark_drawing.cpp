/*
 * Draws the mark as stroked triangles whose rectangle, layers, step, line width and colors come
 * from MirevaMarkGeometry for the given size and scale. When the scale gives a glow, the first
 * triangle is first stroked wider and faint beneath the rest. Cairo's line settings are saved and
 * restored around the drawing, so the caller's context comes back unchanged.
 */
#include "notch/mark_drawing.hpp"

#include "notch/mark_geometry.hpp"

namespace mireva::native::notch {
namespace {

void triangle_path(cairo_t* cr, const Triangle& t) {
    cairo_move_to(cr, t[0].x, t[0].y);
    cairo_line_to(cr, t[1].x, t[1].y);
    cairo_line_to(cr, t[2].x, t[2].y);
    cairo_close_path(cr);
}

}  // namespace

void draw_mireva_mark(cairo_t* cr, double width, double height, double scale) {
    const MirevaMarkGeometry geometry = MirevaMarkGeometry::for_size(width, height, scale);
    const Rect rect = geometry.drawing_rect(width, height);
    // The negated comparisons also reject NaN sizes, so a degenerate rectangle draws nothing.
    if (!(rect.width > 0) || !(rect.height > 0)) return;
    const auto triangles = MirevaMarkGeometry::triangles(geometry.layers, geometry.step, rect);

    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Cairo has no blur: the glow is the outer stroke once more, wider and faint, under the sharp one.
    if (const double glow = mark_glow_opacity(scale); glow > 0) {
        triangle_path(cr, triangles.front());
        // Half the glow opacity, so 0.6 strokes at 0.3; the width grows by kMarkGlowRadius on each
        // side.
        cairo_set_source_rgba(cr, kMarkOuterColor.red, kMarkOuterColor.green, kMarkOuterColor.blue, glow * 0.5);
        cairo_set_line_width(cr, geometry.line_width + 2 * kMarkGlowRadius);
        cairo_stroke(cr);
    }
    cairo_set_line_width(cr, geometry.line_width);
    // Each triangle takes its color from its index, and later triangles paint over earlier ones
    // where they cross.
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const MarkColor color = geometry.stroke_color(static_cast<int>(i));
        triangle_path(cr, triangles[i]);
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

}  // namespace mireva::native::notch
