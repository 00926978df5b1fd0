// Where the panel sits, its outline and the hit test over it, and the product mark's triangles.
#include <gtest/gtest.h>

#include <cmath>

#include "notch/mark_geometry.hpp"
#include "notch/notch_geometry.hpp"

namespace mireva::native::notch {
namespace {

// Checks the notch geometry against hand-worked numbers. It covers where the host window and both
// panel shapes sit on plain, notched, offset and degenerate screens, the corner radii, and the
// path built for each outline. It also checks the non-zero winding test behind contains, the flip
// from root-window coordinates, and the mark's detail levels and nested triangles. Screen y grows
// upward, so a rect's max_y is its top edge and both shapes hang down from the top of the host
// frame. ScreenCase rows feed a single loop that also checks the invariants every placement keeps.
struct ScreenCase {
    const char* name;
    Rect frame;
    Rect visible;
    double cw;
    double ch;
    // The window that holds the panel. In these rows it is the expanded size plus 16 on each side
    // and 20 in height without a housing, and plus 40 on each side with one.
    Rect host_frame;
    // The pill is 64 x 34 without a housing. In the full-size notched rows it is the housing
    // widened by 80 and deepened by 4, so 200 x 32 gives 280 x 36.
    Size collapsed;
    // The panel is 300 tall, plus the housing's height when there is a notch. It is 1024 wide, or
    // less on narrow screens, as with 800 - 24 = 776 or 600 - 80 = 520.
    Size expanded;
    bool has_notch;
};

TEST(NotchGeometry, PlacementOnScreensWithAndWithoutNotch) {
    // On the plain 1440 x 900 row, the work area's top at 875 less 6 gives the host top 869, and
    // 869 - 320 = 549. With a housing, the host top is the screen's own top, so 982 - 352 = 630.
    const ScreenCase cases[] = {
        // Work area below a 25-point top bar: the panel hangs 6 points below it.
        {"1440x900 with a top bar",
         {0, 0, 1440, 900},
         {0, 0, 1440, 875},
         0,
         0,
         {192, 549, 1056, 320},
         {64, 34},
         {1024, 300},
         false},
        {"the model's initial screen",
         {0, 0, 1440, 900},
         {0, 0, 1440, 880},
         0,
         0,
         {192, 554, 1056, 320},
         {64, 34},
         {1024, 300},
         false},
        // Xvfb without a window manager: the work area is the whole monitor.
        {"1280x800, whole monitor",
         {0, 0, 1280, 800},
         {0, 0, 1280, 800},
         0,
         0,
         {112, 474, 1056, 320},
         {64, 34},
         {1024, 300},
         false},
        // A second screen to the right and above the primary one keeps its own coordinates.
        {"offset screen",
         {1440, 100, 800, 600},
         {1440, 100, 800, 560},
         0,
         0,
         {1436, 334, 808, 320},
         {64, 34},
         {776, 300},
         false},
        // Only one dimension of a camera housing is no housing.
        {"zero camera height",
         {0, 0, 1440, 900},
         {0, 0, 1440, 875},
         200,
         0,
         {192, 549, 1056, 320},
         {64, 34},
         {1024, 300},
         false},
        {"notch 200x32",
         {0, 0, 1512, 982},
         {0, 0, 1512, 950},
         200,
         32,
         {204, 630, 1104, 352},
         {280, 36},
         {1024, 332},
         true},
        {"notch on a narrow screen",
         {0, 0, 600, 500},
         {0, 40, 600, 428},
         185,
         38,
         {0, 142, 600, 358},
         {265, 42},
         {520, 338},
         true},
        {"tall notch",
         {0, 0, 1512, 982},
         {0, 0, 1512, 900},
         180,
         60,
         {204, 602, 1104, 380},
         {260, 64},
         {1024, 360},
         true},
        // Degenerate screens still give a positive size.
        {"20 points wide", {0, 0, 20, 900}, {0, 0, 20, 880}, 0, 0, {-6.5, 554, 33, 320}, {1, 34}, {1, 300}, false},
        {"20 points tall", {0, 0, 1440, 20}, {0, 0, 1440, 20}, 0, 0, {192, -7, 1056, 21}, {64, 1}, {1024, 1}, false},
        {"notched screen 20 wide",
         {0, 0, 20, 900},
         {0, 0, 20, 860},
         10,
         30,
         {-30.5, 550, 81, 350},
         {1, 36},
         {1, 330},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NotchGeometry g(c.frame, c.visible, c.cw, c.ch);
        EXPECT_EQ(g.host_frame, c.host_frame);
        EXPECT_EQ(g.collapsed_size, c.collapsed);
        EXPECT_EQ(g.expanded_size, c.expanded);
        EXPECT_EQ(g.has_notch, c.has_notch);
        // Camera dimensions are reported only for a real notch, so the zero-height row keeps its
        // 200 width out of the geometry.
        EXPECT_EQ(g.camera_width, c.has_notch ? c.cw : 0);
        EXPECT_EQ(g.camera_height, c.has_notch ? c.ch : 0);
        // Clamped sizes never drop below 1, as the 20-point rows show.
        EXPECT_GE(g.expanded_size.width, 1);
        EXPECT_GE(g.collapsed_size.height, 1);
        // Both shapes hang from the top of the host frame, centred on the screen.
        for (const bool expanded : {false, true}) {
            const Rect r = g.panel_rect(expanded);
            EXPECT_DOUBLE_EQ(r.max_y(), g.host_frame.max_y());
            EXPECT_DOUBLE_EQ(r.mid_x(), c.frame.mid_x());
        }
    }
    // A default-constructed geometry matches the 1440 x 900 screen with an 880-tall work area, the
    // row named the model's initial screen.
    EXPECT_EQ(NotchGeometry(), NotchGeometry({0, 0, 1440, 900}, {0, 0, 1440, 880}, 0, 0));
}

TEST(NotchGeometry, PanelRectAndOutlineForBothShapes) {
    const NotchGeometry plain({0, 0, 1440, 900}, {0, 0, 1440, 875}, 0, 0);
    // For the pill, 720 - 32 = 688 and 869 - 34 = 835. For the expanded panel, 720 - 512 = 208 and
    // 869 - 300 = 569.
    EXPECT_EQ(plain.panel_rect(false), (Rect{688, 835, 64, 34}));
    EXPECT_EQ(plain.panel_rect(true), (Rect{208, 569, 1024, 300}));
    // Plain outlines use one radius, half the pill's 34 when collapsed and 32 when expanded, and
    // report no notch.
    EXPECT_EQ(plain.outline(false), (NotchOutline{17, 17, false}));
    EXPECT_EQ(plain.outline(true), (NotchOutline{32, 32, false}));

    const NotchGeometry notched({0, 0, 1512, 982}, {0, 0, 1512, 950}, 200, 32);
    EXPECT_EQ(notched.panel_rect(false), (Rect{616, 946, 280, 36}));
    // Notched outlines carry the flag. Expanded, the top radius is 24 while the bottom radius
    // stays 32.
    EXPECT_EQ(notched.outline(false), (NotchOutline{12, 12, true}));
    EXPECT_EQ(notched.outline(true), (NotchOutline{24, 32, true}));

    // Radii never exceed half the shorter side.
    const NotchGeometry tiny({0, 0, 1440, 20}, {0, 0, 1440, 20}, 0, 0);
    // The tiny screen's pill is 1 tall, so its radii are 0.5.
    EXPECT_EQ(tiny.outline(false), (NotchOutline{0.5, 0.5, false}));
    const NotchGeometry shallow({0, 0, 1440, 60}, {0, 0, 1440, 60}, 0, 0);  // expanded height 38
    EXPECT_EQ(shallow.outline(true), (NotchOutline{19, 19, false}));
}

TEST(NotchPath, CornersAreQuarterCircleCubics) {
    // k is the fraction of the radius, measured from the corner point, at which both control
    // points of each cubic sit, so that the cubic approximates a quarter circle.
    const double k = kQuarterCircleControl;
    EXPECT_NEAR(k, 1 - 4 * (std::sqrt(2.0) - 1) / 3, 1e-15);
    using K = PathElement::Kind;

    // Attached path for a rect from (10, 20) to (110, 70), with top radius 8 and bottom radius 12.
    // The edge at y 20 starts 8 left of the rect and runs to 8 past its right side, and each flare
    // curves back onto a side. The far corners round with radius 12.
    const std::vector<PathElement> attached = notch_path(true, {10, 20, 100, 50}, 8, 12).elements();
    ASSERT_EQ(attached.size(), 10u);
    EXPECT_EQ(attached[0], (PathElement{K::move, Point{2, 20}, {}, {}}));
    EXPECT_EQ(attached[1], (PathElement{K::line, Point{118, 20}, {}, {}}));
    // The flare's corner point is (110, 20), and both controls lie k times 8 from it, one along
    // each edge.
    EXPECT_EQ(attached[2], (PathElement{K::cubic, Point{110, 28}, Point{110 + k * 8, 20}, Point{110, 20 + k * 8}}));
    EXPECT_EQ(attached[3], (PathElement{K::line, Point{110, 58}, {}, {}}));
    // The far corner's point is (110, 70), with both controls k times 12 from it.
    EXPECT_EQ(attached[4], (PathElement{K::cubic, Point{98, 70}, Point{110, 70 - k * 12}, Point{110 - k * 12, 70}}));
    EXPECT_EQ(attached[5], (PathElement{K::line, Point{22, 70}, {}, {}}));
    EXPECT_EQ(attached[6], (PathElement{K::cubic, Point{10, 58}, Point{10 + k * 12, 70}, Point{10, 70 - k * 12}}));
    EXPECT_EQ(attached[7], (PathElement{K::line, Point{10, 28}, {}, {}}));
    EXPECT_EQ(attached[8], (PathElement{K::cubic, Point{2, 20}, Point{10, 20 + k * 8}, Point{10 - k * 8, 20}}));
    EXPECT_EQ(attached[9].kind, K::close);

    // Without attachment, the same ten elements trace a rounded rect that starts after the
    // top-left radius, 17 in from the left.
    const std::vector<PathElement> plain = notch_path(false, {0, 0, 64, 34}, 17, 17).elements();
    ASSERT_EQ(plain.size(), 10u);
    EXPECT_EQ(plain[0], (PathElement{K::move, Point{17, 0}, {}, {}}));
    EXPECT_EQ(plain[1], (PathElement{K::line, Point{47, 0}, {}, {}}));
    EXPECT_EQ(plain[2], (PathElement{K::cubic, Point{64, 17}, Point{64 - k * 17, 0}, Point{64, k * 17}}));
    EXPECT_EQ(plain[8], (PathElement{K::cubic, Point{17, 0}, Point{0, k * 17}, Point{k * 17, 0}}));
}

TEST(NotchPath, NonZeroWindingRule) {
    // Two overlapping squares wound the same way: the overlap has winding 2 and is inside; an even-odd rule
    // would call it outside.
    using K = PathElement::Kind;
    // Builds one closed square sub-path, wound in the same direction on every call.
    auto square = [](double x, double y, double side) {
        return std::vector<PathElement>{{K::move, Point{x, y}, {}, {}},
                                        {K::line, Point{x + side, y}, {}, {}},
                                        {K::line, Point{x + side, y + side}, {}, {}},
                                        {K::line, Point{x, y + side}, {}, {}},
                                        {K::close, {}, {}, {}}};
    };
    std::vector<PathElement> both = square(0, 0, 10);
    const std::vector<PathElement> second = square(5, 5, 10);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(path_contains(Path(both), {7, 7}));
    EXPECT_TRUE(path_contains(Path(both), {2, 2}));
    EXPECT_TRUE(path_contains(Path(both), {12, 12}));
    // (12, 2) lies within neither square's y range, since the second square starts at 5, so its
    // winding is 0.
    EXPECT_FALSE(path_contains(Path(both), {12, 2}));
    // An open sub-path is closed for the test, as a fill would.
    std::vector<PathElement> open = square(0, 0, 10);
    // Drops the close element, which leaves the square's sub-path open.
    open.pop_back();
    EXPECT_TRUE(path_contains(Path(open), {5, 5}));
}

TEST(NotchGeometry, HitTestAtTheCurvesEdges) {
    // Expanded panel without a notch: (208, 569, 1024, 300), radii 32. Screen y grows upward.
    const NotchGeometry plain({0, 0, 1440, 900}, {0, 0, 1440, 875}, 0, 0);
    // Expanded panel with a notch: (244, 650, 1024, 332), top radius 24 flaring outward, bottom radius 32.
    const NotchGeometry notched({0, 0, 1512, 982}, {0, 0, 1512, 950}, 200, 32);
    // Point on a radius-32 corner at 45 degrees, measured from the corner's centre.
    const double d = 32 / std::sqrt(2.0);
    // In the notched rows, the rect's sides are at 244 and 1268. 243 and 1269 are one point beyond
    // them, just under the screen's top at 982, while 219.5 is 24.5 out, past the flare's 24
    // radius.
    struct Hit {
        const char* name;
        const NotchGeometry& geometry;
        bool expanded;
        Point point;
        bool inside;
    };
    // Corner centres for the plain expanded panel are (240, 837), 32 in from its left and top, and
    // (1200, 601), 32 in from its right and bottom. The arc rows move 0.3 along each axis toward
    // or away from the centre.
    const Hit hits[] = {
        {"centre", plain, true, {720, 719}, true},
        {"just inside the left side", plain, true, {208.1, 719}, true},
        {"just left of it", plain, true, {207.9, 719}, false},
        {"just inside the top", plain, true, {720, 868.9}, true},
        {"just above the top", plain, true, {720, 869.1}, false},
        {"top-left corner of the rect is cut off", plain, true, {208.5, 868.5}, false},
        {"on the top-left arc, inside", plain, true, {240 - d + 0.3, 837 + d - 0.3}, true},
        {"on the top-left arc, outside", plain, true, {240 - d - 0.3, 837 + d + 0.3}, false},
        {"bottom-right arc, inside", plain, true, {1200 + d - 0.3, 601 - d + 0.3}, true},
        {"bottom-right arc, outside", plain, true, {1200 + d + 0.3, 601 - d - 0.3}, false},
        {"collapsed pill's centre", plain, false, {720, 852}, true},
        {"expanded centre is outside the collapsed pill", plain, false, {720, 719}, false},
        {"pill's rounded end, outside", plain, false, {689, 836}, false},
        {"notch centre", notched, true, {756, 816}, true},
        // The flare: beyond the rect's side, close to the top edge, counts as inside.
        {"flare just outside the left side", notched, true, {243, 981.5}, true},
        {"flare just outside the right side", notched, true, {1269, 981.5}, true},
        {"beyond the flare's reach", notched, true, {219.5, 981.5}, false},
        {"below the flare's curve", notched, true, {240, 970}, false},
        {"above the screen edge", notched, true, {756, 982.1}, false},
        {"notched bottom-left corner cut off", notched, true, {244.5, 650.5}, false},
        {"same side point without a notch is outside", plain, true, {207, 868.5}, false},
    };
    // The pill spans 688 to 752 across and 835 to 869 up with radius 17, so (689, 836) falls in
    // its cut-off corner.
    for (const auto& h : hits) EXPECT_EQ(h.geometry.contains(h.expanded, h.point), h.inside) << h.name;
}

// Lets a test set or clear the screen the provider reports, starting with none.
class AssignableScreens final : public ScreenProvider {
public:
    std::optional<ScreenMetrics> screen;
    std::optional<ScreenMetrics> first_screen() const override { return screen; }
};

TEST(NotchGeometry, ComesFromTheFirstScreenOfAProvider) {
    AssignableScreens screens;
    // No screen gives no geometry.
    EXPECT_FALSE(geometry_for_first_screen(screens));
    screens.screen = ScreenMetrics{{0, 0, 1512, 982}, {0, 0, 1512, 950}, 200, 32};
    const auto notched = geometry_for_first_screen(screens);
    ASSERT_TRUE(notched);
    EXPECT_TRUE(notched->has_notch);
    EXPECT_EQ(notched->collapsed_size, (Size{280, 36}));
    screens.screen = ScreenMetrics{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 0, 0};
    // This is the same host frame as the plain 1440 x 900 row above.
    EXPECT_EQ(geometry_for_first_screen(screens)->host_frame, (Rect{192, 549, 1056, 320}));
}

TEST(NotchGeometry, RootCoordinatesFlipAroundThePrimaryMonitor) {
    // The primary monitor is 900 tall, so a rect's new y is 900 minus its y and height, as in 900
    // - 6 - 300 = 594.
    const Rect primary{0, 0, 1440, 900};
    // The flip is its own inverse, so one table checks both directions.
    const std::pair<Rect, Rect> rects[] = {
        {{208, 6, 1024, 300}, {208, 594, 1024, 300}},
        {{0, 0, 1440, 900}, {0, 0, 1440, 900}},
        {{1440, -300, 800, 600}, {1440, 600, 800, 600}},  // a monitor to the right, reaching above the primary
        {{0, 900, 1440, 900}, {0, -900, 1440, 900}},      // one below it
    };
    for (const auto& r : rects) {
        EXPECT_EQ(screen_rect_from_root(r.first, primary), r.second);
        EXPECT_EQ(screen_rect_from_root(r.second, primary), r.first);
    }
    // Points flip with no height to subtract: 900 - 0 = 900.
    EXPECT_EQ(screen_point_from_root({10, 0}, primary), (Point{10, 900}));
    // A point maps to the primary's top edge minus its y: 100 + 900 - 900 = 100.
    EXPECT_EQ(screen_point_from_root({10, 900}, {0, 100, 1440, 900}), (Point{10, 100}));
}

TEST(MirevaMarkGeometry, DetailFollowsDevicePixels) {
    struct Case {
        double width, height, scale;
        MirevaMarkGeometry expected;
        double glow;
    };
    // Detail follows device pixels, the smaller side times the scale. 16 to 27.9 px give one layer
    // at step 0.32, 28 and 32 px give three at 0.24, and 56 px and more give six at 0.15. The line
    // width is a device-pixel width divided by the scale: 1 px, then 1.25 px, and for six layers
    // the larger of 1.5 px and px / 64.
    const Case cases[] = {
        {16, 16, 1, {1, 0.32, 1}, 0},       {16, 16, 2, {3, 0.24, 0.625}, 0.45},
        {40, 40, 2, {6, 0.15, 0.75}, 0.45}, {20, 20, 0.5, {1, 0.32, 1}, 0},  // scales below 1 count as 1
        {27.9, 100, 1, {1, 0.32, 1}, 0},                                     // the smaller side decides
        {28, 28, 1, {3, 0.24, 1.25}, 0},    {56, 56, 1, {6, 0.15, 1.5}, 0},
        {128, 128, 1, {6, 0.15, 2}, 0},     // px / 64 beats 1.5
        {96, 96, 3, {6, 0.15, 1.5}, 0.45},  // 288 px: 4.5 px stroke over scale 3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.scale);
        const auto g = MirevaMarkGeometry::for_size(c.width, c.height, c.scale);
        EXPECT_EQ(g.layers, c.expected.layers);
        EXPECT_DOUBLE_EQ(g.step, c.expected.step);
        EXPECT_DOUBLE_EQ(g.line_width, c.expected.line_width);
        // In these rows the glow shows at scales 2 and 3 and is off at 1 and below.
        EXPECT_EQ(mark_glow_opacity(c.scale), c.glow);
    }
    const auto large = MirevaMarkGeometry::for_size(40, 40, 2);
    EXPECT_EQ(large.stroke_color(0), kMarkOuterColor);
    // Layer i of 6 has alpha 1 - 0.35 times i / 6, so layer 3 gives 0.825 and the innermost layer
    // 0.65; the innermost also takes the inner colour's green.
    EXPECT_DOUBLE_EQ(large.stroke_color(6).alpha, 0.65);
    EXPECT_DOUBLE_EQ(large.stroke_color(3).alpha, 1 - 0.35 * 3 / 6);
    EXPECT_EQ(large.stroke_color(6).green, kMarkInnerColor.green);
    // The inset is 0.75 on every side, the line width at this size: 40 - 1.5 = 38.5.
    EXPECT_EQ(large.drawing_rect(40, 40), (Rect{0.75, 0.75, 38.5, 38.5}));
}

TEST(MirevaMarkGeometry, TrianglesCentredNestedAndPointingDown) {
    const double h32 = std::sqrt(3.0) / 2;
    // Wide rectangle: the height decides, centred horizontally.
    const auto wide = MirevaMarkGeometry::triangles(1, 0.32, {0, 0, 200, 50});
    ASSERT_EQ(wide.size(), 2u);
    // An equilateral triangle 50 tall has a side of 50 / (√3 / 2), about 57.74, and it is centred
    // on x 100.
    const double side = 50 / h32;
    EXPECT_NEAR(wide[0][0].x, 100 - side / 2, 1e-9);
    EXPECT_NEAR(wide[0][1].x, 100 + side / 2, 1e-9);
    EXPECT_NEAR(wide[0][0].y, 0, 1e-9);
    EXPECT_NEAR(wide[0][2].x, 100, 1e-9);
    EXPECT_NEAR(wide[0][2].y, 50, 1e-9);  // apex at the bottom centre
    // Each nested vertex lies step of the way along the outer edge toward the next vertex: vertex
    // 0 toward vertex 1, vertex 1 toward the apex, and the apex back toward vertex 0.
    EXPECT_NEAR(wide[1][0].x, wide[0][0].x + side * 0.32, 1e-9);
    EXPECT_NEAR(wide[1][1].x, wide[0][1].x + (wide[0][2].x - wide[0][1].x) * 0.32, 1e-9);
    EXPECT_NEAR(wide[1][2].y, 50 + (0 - 50) * 0.32, 1e-9);

    // Tall rectangle: the width decides, centred vertically.
    const auto tall = MirevaMarkGeometry::triangles(0, 0.5, {10, 0, 40, 300});
    ASSERT_EQ(tall.size(), 1u);
    EXPECT_NEAR(tall[0][1].x - tall[0][0].x, 40, 1e-9);
    EXPECT_NEAR((tall[0][0].y + tall[0][2].y) / 2, 150, 1e-9);

    // Every nested triangle stays equilateral and shrinks.
    const auto seven = MirevaMarkGeometry::triangles(6, 0.15, {0, 0, 80, 80});
    ASSERT_EQ(seven.size(), 7u);
    auto length = [](Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); };
    for (std::size_t i = 1; i < seven.size(); ++i) {
        const auto& t = seven[i];
        EXPECT_NEAR(length(t[0], t[1]), length(t[1], t[2]), 1e-9);
        EXPECT_LT(length(t[0], t[1]), length(seven[i - 1][0], seven[i - 1][1]));
    }
}

}  // namespace
}  // namespace mireva::native::notch
