#include "notch/mark_drawing.hpp"

#include "notch/mark_geometry.hpp"

namespace mireva::native::notch {
namespace {

void trianglePath(cairo_t* cr, const Triangle& t) {
    cairo_move_to(cr, t[0].x, t[0].y);
    cairo_line_to(cr, t[1].x, t[1].y);
    cairo_line_to(cr, t[2].x, t[2].y);
    cairo_close_path(cr);
}

}  // namespace

void drawMirevaMark(cairo_t* cr, double width, double height, double scale) {
    const MirevaMarkGeometry geometry = MirevaMarkGeometry::forSize(width, height, scale);
    const Rect rect = geometry.drawingRect(width, height);
    if (!(rect.width > 0) || !(rect.height > 0)) return;
    const auto triangles = MirevaMarkGeometry::triangles(geometry.layers, geometry.step, rect);

    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Cairo has no blur: the glow is the outer stroke once more, wider and faint, under the sharp one.
    if (const double glow = markGlowOpacity(scale); glow > 0) {
        trianglePath(cr, triangles.front());
        cairo_set_source_rgba(cr, kMarkOuterColor.red, kMarkOuterColor.green, kMarkOuterColor.blue, glow * 0.5);
        cairo_set_line_width(cr, geometry.lineWidth + 2 * kMarkGlowRadius);
        cairo_stroke(cr);
    }
    cairo_set_line_width(cr, geometry.lineWidth);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const MarkColor color = geometry.strokeColor(static_cast<int>(i));
        trianglePath(cr, triangles[i]);
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

}  // namespace mireva::native::notch
