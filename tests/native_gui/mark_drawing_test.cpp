// The product mark drawn by Cairo into image surfaces (no display needed): the outer triangle's colour where
// its top edge runs, the glow only at scale 2, and nothing at all for sizes that cannot hold a stroke.
#include <gtest/gtest.h>

#include <cairo.h>

#include "notch/mark_drawing.hpp"

namespace mireva::native::notch {
namespace {

struct Drawing {
    cairo_surface_t* surface;
    int stride;
    unsigned char* data;
};

// Draws the mark of width x height points at scale into a transparent ARGB surface of device pixels.
Drawing draw(double width, double height, double scale) {
    const int w = static_cast<int>(width * scale);
    const int h = static_cast<int>(height * scale);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(w, 1), std::max(h, 1));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    draw_mireva_mark(cr, width, height, scale);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return {surface, cairo_image_surface_get_stride(surface), cairo_image_surface_get_data(surface)};
}

int painted(const Drawing& d) {
    int count = 0;
    const int w = cairo_image_surface_get_width(d.surface);
    const int h = cairo_image_surface_get_height(d.surface);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) count += d.data[y * d.stride + x * 4 + 3] != 0 ? 1 : 0;
    }
    return count;
}

TEST(MarkDrawing, OuterTriangleIsDrawnInTheOuterGreen) {
    const Drawing d = draw(40, 40, 1);
    // The topmost stroke in the middle column is the outer triangle's top edge: take its most opaque pixel
    // and undo the premultiplication.
    int best = -1;
    for (int y = 0; y < 40; ++y) {
        const int alpha = d.data[y * d.stride + 20 * 4 + 3];
        if (alpha == 0 && best >= 0) break;
        if (alpha != 0 && (best < 0 || alpha > d.data[best * d.stride + 20 * 4 + 3])) best = y;
    }
    ASSERT_GE(best, 0) << "no stroke in the middle column";
    const unsigned char* p = d.data + best * d.stride + 20 * 4;  // B G R A in memory on little-endian
    const double a = p[3];
    ASSERT_GT(a, 100);
    EXPECT_NEAR(p[2] / a, 0.55, 0.03);
    EXPECT_NEAR(p[1] / a, 1.0, 0.03);
    EXPECT_NEAR(p[0] / a, 0.25, 0.03);
    cairo_surface_destroy(d.surface);
}

TEST(MarkDrawing, GlowWidensTheStrokeOnlyAtScaleTwo) {
    const Drawing one = draw(16, 16, 1);
    const Drawing two = draw(16, 16, 2);
    const Drawing plain = draw(16, 16, 1.5);  // above 1 but below 2: no glow
    EXPECT_GT(painted(one), 0);
    // The glowing drawing covers clearly more of its (four times larger) surface than the plain one does.
    EXPECT_GT(painted(two) * 1.0 / (32 * 32), painted(plain) * 1.0 / (24 * 24) * 1.5);
    for (const Drawing& d : {one, two, plain}) cairo_surface_destroy(d.surface);
}

TEST(MarkDrawing, TooSmallOrEmptyDrawsNothing) {
    for (const auto& [w, h] : {std::pair{2.0, 2.0}, std::pair{0.0, 10.0}, std::pair{10.0, 1.0}}) {
        const Drawing d = draw(w, h, 1);
        EXPECT_EQ(painted(d), 0) << w << "x" << h;
        cairo_surface_destroy(d.surface);
    }
}

}  // namespace
}  // namespace mireva::native::notch
