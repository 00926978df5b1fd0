/*
 * Chooses how detailed the mark is for a drawing's size and display scale, then builds the nested
 * triangles that draw it. for_size picks the layer count, step and stroke width. drawing_rect
 * insets the bounds by that stroke, triangles fills the inset rect outermost first, and
 * stroke_color fades each inner triangle by its index.
 */
#include "notch/mark_geometry.hpp"

#include <algorithm>

namespace mireva::native::notch {
namespace {

constexpr double kSqrt3Over2 = 0.8660254037844386;
constexpr double kSqrt3 = 1.7320508075688772;

Point along(Point from, Point to, double fraction) {
    return {from.x + (to.x - from.x) * fraction, from.y + (to.y - from.y) * fraction};
}

}  // namespace

MirevaMarkGeometry MirevaMarkGeometry::for_size(double width, double height, double scale) {
    // A scale below 1 counts as 1. px is the shorter side in device pixels, so a 16 x 16 drawing
    // at scale 2 gives 32 and lands in the three-layer tier.
    const double s = scale > 1 ? scale : 1;
    const double px = std::min(width, height) * s;
    MirevaMarkGeometry geometry;
    double stroke_pixels = 0;
    if (px < 28) {
        geometry.layers = 1;
        geometry.step = 0.32;
        stroke_pixels = 1;
    } else if (px < 56) {
        geometry.layers = 3;
        geometry.step = 0.24;
        stroke_pixels = 1.25;
    } else {
        geometry.layers = 6;
        geometry.step = 0.15;
        stroke_pixels = std::max(px / 64, 1.5);
    }
    // Stroke widths are chosen in device pixels and turned back into points, so the 32-pixel case
    // strokes 1.25 / 2 = 0.625 points.
    geometry.line_width = stroke_pixels / s;
    return geometry;
}

std::vector<Triangle> MirevaMarkGeometry::triangles(int layers, double step, const Rect& rect) {
    // An equilateral triangle of side L is L·√3/2 tall, so the side is the largest that fits both
    // the rect's width and its height.
    const double side = std::min(rect.height / kSqrt3Over2, rect.width);
    const double th = side * kSqrt3 * 0.5;
    const double cx = rect.mid_x();
    const double top = rect.mid_y() - th / 2;
    std::vector<Triangle> result;
    result.reserve(static_cast<std::size_t>(std::max(layers, 0)) + 1);
    Triangle t{Point{cx - side / 2, top}, Point{cx + side / 2, top}, Point{cx, top + th}};
    result.push_back(t);
    for (int i = 0; i < layers; ++i) {
        // Each corner moves step of the way along its own edge, so every inner triangle is smaller
        // and turned against the one before, which gives the twist.
        t = Triangle{along(t[0], t[1], step), along(t[1], t[2], step), along(t[2], t[0], step)};
        result.push_back(t);
    }
    return result;
}

Rect MirevaMarkGeometry::drawing_rect(double width, double height) const {
    return {line_width, line_width, width - 2 * line_width, height - 2 * line_width};
}

MarkColor MirevaMarkGeometry::stroke_color(int index) const {
    if (index <= 0 || layers <= 0) return kMarkOuterColor;
    MarkColor color = kMarkInnerColor;
    // Inner alpha falls linearly toward 0.65. With 6 layers, triangle 3 gets 1 - 0.35·3/6 = 0.825
    // and the innermost gets 0.65.
    color.alpha = 1 - 0.35 * static_cast<double>(index) / layers;
    return color;
}

double mark_glow_opacity(double scale) { return scale >= 2 ? 0.45 : 0; }

}  // namespace mireva::native::notch
