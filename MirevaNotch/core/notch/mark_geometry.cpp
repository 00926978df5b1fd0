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

MirevaMarkGeometry MirevaMarkGeometry::forSize(double width, double height, double scale) {
    const double s = scale > 1 ? scale : 1;
    const double px = std::min(width, height) * s;
    MirevaMarkGeometry geometry;
    double strokePixels = 0;
    if (px < 28) {
        geometry.layers = 1;
        geometry.step = 0.32;
        strokePixels = 1;
    } else if (px < 56) {
        geometry.layers = 3;
        geometry.step = 0.24;
        strokePixels = 1.25;
    } else {
        geometry.layers = 6;
        geometry.step = 0.15;
        strokePixels = std::max(px / 64, 1.5);
    }
    geometry.lineWidth = strokePixels / s;
    return geometry;
}

std::vector<Triangle> MirevaMarkGeometry::triangles(int layers, double step, const Rect& rect) {
    const double side = std::min(rect.height / kSqrt3Over2, rect.width);
    const double th = side * kSqrt3 * 0.5;
    const double cx = rect.midX();
    const double top = rect.midY() - th / 2;
    std::vector<Triangle> result;
    result.reserve(static_cast<std::size_t>(std::max(layers, 0)) + 1);
    Triangle t{Point{cx - side / 2, top}, Point{cx + side / 2, top}, Point{cx, top + th}};
    result.push_back(t);
    for (int i = 0; i < layers; ++i) {
        t = Triangle{along(t[0], t[1], step), along(t[1], t[2], step), along(t[2], t[0], step)};
        result.push_back(t);
    }
    return result;
}

Rect MirevaMarkGeometry::drawingRect(double width, double height) const {
    return {lineWidth, lineWidth, width - 2 * lineWidth, height - 2 * lineWidth};
}

MarkColor MirevaMarkGeometry::strokeColor(int index) const {
    if (index <= 0 || layers <= 0) return kMarkOuterColor;
    MarkColor color = kMarkInnerColor;
    color.alpha = 1 - 0.35 * static_cast<double>(index) / layers;
    return color;
}

double markGlowOpacity(double scale) { return scale >= 2 ? 0.45 : 0; }

}  // namespace mireva::native::notch
