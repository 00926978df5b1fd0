// The product mark: a downward equilateral triangle holding a twisting stack of smaller ones. Its detail
// follows the size in device pixels so the mark stays crisp from a 16-point tab to a large badge.
#pragma once

#include <array>
#include <vector>

#include "notch/notch_geometry.hpp"

namespace mireva::native::notch {

struct MarkColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const MarkColor&) const = default;
};

inline constexpr MarkColor kMarkOuterColor{0.55, 1, 0.25, 1};
inline constexpr MarkColor kMarkInnerColor{0.16, 0.8, 0.2, 1};

using Triangle = std::array<Point, 3>;

struct MirevaMarkGeometry {
    int layers = 0;         // nested triangles inside the outer one
    double step = 0;        // fraction of each edge the next triangle's corners advance
    double line_width = 0;  // stroke width in points

    // The detail for a drawing of width x height points at the given display scale (below 1 counts as 1).
    static MirevaMarkGeometry for_size(double width, double height, double scale);

    // layers + 1 triangles, outermost first, in drawing coordinates (y down). layers must not be negative.
    static std::vector<Triangle> triangles(int layers, double step, const Rect& rect);

    // The rectangle the triangles fill: the drawing's bounds inset by the stroke width.
    Rect drawing_rect(double width, double height) const;

    // Stroke colour of triangle i (0 is the outer one).
    MarkColor stroke_color(int index) const;

    bool operator==(const MirevaMarkGeometry&) const = default;
};

// The glow shows only on high-density displays, where a 1.5-point blur does not smear the strokes.
double mark_glow_opacity(double scale);
inline constexpr double kMarkGlowRadius = 1.5;

}  // namespace mireva::native::notch
