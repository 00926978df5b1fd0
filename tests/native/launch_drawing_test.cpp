// The launch overlay's geometry as sampled points and times: the cursor palette, the title-bar marks with a
// fake font, strokes, the traced outline per style, swarm and flight, the body plan and skeleton, and the
// scene the three frame functions leave.
#include <gtest/gtest.h>

#include <cmath>

#include "launch/drawing.hpp"

namespace mireva::native::launch {
namespace {

// A tight tolerance for values the code computes in closed form.
constexpr double kEps = 1e-9;

// The coordinates are compared separately, so a failure shows which axis is off.
void expect_point(Point actual, Point expected, double tolerance = 1e-6) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

// A font of 8-point-wide boxes, 10 high on the baseline. '#' has no outline (like a colour emoji); a
// two-byte 'é' stands for a character drawn with two glyphs of one cluster, neither with an outline.
class BoxFont final : public GlyphSource {
public:
    // The title is truncated only when all its bytes at 8 points each exceed max_width. Boxes are
    // then added while x + 16 still fits, and an outlined ellipsis with cluster index -1 follows.
    // For example, at max_width 40 with ten characters, 80 > 40, so boxes go at x = 0, 8, 16 and
    // 24, and the ellipsis goes at 32, ending at 40.
    std::optional<std::vector<LaidOutGlyph>> layout(std::string_view title, double max_width) override {
        std::vector<LaidOutGlyph> line;
        double x = 0;
        const bool truncate = static_cast<double>(title.size()) * 8 > max_width;
        for (std::size_t i = 0; i < title.size(); ++i) {
            if (truncate && x + 16 > max_width) {
                line.push_back(glyph(x, -1, "…", true));
                break;
            }
            const char c = title[i];
            // A 0xc3 lead byte and its follower become two outline-less glyphs at the same x, with
            // the same cluster start and two-byte text. i skips the second byte and x advances
            // only once.
            if (static_cast<unsigned char>(c) == 0xc3 && i + 1 < title.size()) {
                line.push_back(glyph(x, static_cast<int>(i), std::string(title.substr(i, 2)), false));
                line.push_back(glyph(x, static_cast<int>(i), std::string(title.substr(i, 2)), false));
                ++i;
            } else {
                // Only '#' and the space lack an outline; every other byte gets a box.
                line.push_back(glyph(x, static_cast<int>(i), std::string(1, c), c != '#' && c != ' '));
            }
            x += 8;
        }
        return line;
    }
    // The test derives the baseline from these: the strip's middle minus (10 − 3) / 2.
    double ascender() override { return 10; }
    double descender() override { return -3; }

private:
    // The box is inset 1 point from each side of the 8-point advance and stands 10 up from the
    // baseline. That is why the first glyph's outline begins at its x plus 1.
    static LaidOutGlyph glyph(double x, int index, std::string cluster, bool outlined) {
        LaidOutGlyph g;
        g.x = x;
        g.advance = 8;
        g.cluster_start = index;
        g.cluster = std::move(cluster);
        if (outlined) {
            g.outline.move_to({1, 0});
            g.outline.line_to({7, 0});
            g.outline.line_to({7, 10});
            g.outline.line_to({1, 10});
            g.outline.close();
        }
        return g;
    }
};

// For indexes 1 to 4, each light channel is the colour moved 68% of the way toward 1, as in c + (1
// − c) · 0.68. Index 0 gives its light colour directly in 255ths.
TEST(LaunchDrawingPalette, ColoursAndLightVariants) {
    struct Case {
        int index;
        Rgb color, light;
    } cases[] = {
        {0, {0, 1, 0.6}, {192.0 / 255, 1, 208.0 / 255}},
        {1, {0.14, 0.86, 1}, {0.14 + 0.86 * 0.68, 0.86 + 0.14 * 0.68, 1}},
        {2, {0.36, 0.57, 1}, {0.36 + 0.64 * 0.68, 0.57 + 0.43 * 0.68, 1}},
        {3, {0.73, 0.46, 1}, {0.73 + 0.27 * 0.68, 0.46 + 0.54 * 0.68, 1}},
        {4, {1, 0.72, 0.25}, {1, 0.72 + 0.28 * 0.68, 0.25 + 0.75 * 0.68}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const Rgb col = palette_color(c.index), light = palette_light_color(c.index);
        EXPECT_NEAR(col.r, c.color.r, kEps);
        EXPECT_NEAR(col.g, c.color.g, kEps);
        EXPECT_NEAR(col.b, c.color.b, kEps);
        EXPECT_NEAR(light.r, c.light.r, kEps);
        EXPECT_NEAR(light.g, c.light.g, kEps);
        EXPECT_NEAR(light.b, c.light.b, kEps);
    }
}

TEST(LaunchDrawingPalette, ArrowStartsAndEndsAtItsTip) {
    const Path& arrow = cursor_arrow();
    // The arrow's first move and its current point after the final close are both the tip, so the
    // shape starts and ends at the pointing end.
    expect_point(*arrow.first_move(), kCursorTip);
    expect_point(*arrow.current_point(), kCursorTip);
    EXPECT_EQ(arrow.elements().back().kind, PathElement::Kind::close);
    // Every point of the arrow lies inside its 48 × 48 box.
    for (const PathElement& e : arrow.elements()) {
        // A close element carries no point of its own.
        if (e.kind == PathElement::Kind::close) continue;
        EXPECT_GT(e.p.x, 0);
        EXPECT_LT(e.p.x, kCursorSize);
        EXPECT_GT(e.p.y, 0);
        EXPECT_LT(e.p.y, kCursorSize);
    }
}

// A 10 by 10 square has a perimeter of 40, so stroke fractions map to plain distances: 0.125 is 5
// points, 0.5 is 20.
Path square() {
    Path p;
    p.move_to({0, 0});
    p.line_to({10, 0});
    p.line_to({10, 10});
    p.line_to({0, 10});
    p.close();
    return p;
}

TEST(LaunchDrawingStrokes, HeaderStrokeFlattensAndDrawsPartially) {
    Path curves;
    curves.move_to({0, 0});
    // The twelfth flattened segment ends at (10, 0), so quad_to takes its end point before its
    // control point.
    curves.quad_to({10, 0}, {5, 5});
    curves.cubic_to({20, 0}, {12, 3}, {18, 3});
    const HeaderStroke flat = HeaderStroke::from(curves);
    // The quadratic is cut into 12 segments and the cubic into 16.
    ASSERT_EQ(flat.segments.size(), 12u + 16u);
    EXPECT_TRUE(flat.segments[0].begins_contour);
    EXPECT_FALSE(flat.segments[1].begins_contour);
    expect_point(flat.segments[11].end, {10, 0});
    // Segments chain: each one starts where the previous one ended.
    expect_point(flat.segments[1].start, flat.segments[0].end);

    const HeaderStroke sq = HeaderStroke::from(square());
    ASSERT_EQ(sq.segments.size(), 4u);
    EXPECT_TRUE(sq.segments[3].closes_contour);
    EXPECT_DOUBLE_EQ(sq.length, 40);
    // Half a square: two sides (and the third begun with no length), the contour left open.
    const Path half = sq.partial_path(0.5);
    // Half of 40 is 20: the move, two full sides and a zero-length third line, leaving the pen at
    // (10, 10).
    ASSERT_EQ(half.elements().size(), 4u);
    expect_point(*half.current_point(), {10, 10});
    EXPECT_NE(half.elements().back().kind, PathElement::Kind::close);
    // The whole square closes.
    EXPECT_EQ(sq.partial_path(1).elements().back().kind, PathElement::Kind::close);
    // At 0 a zero-length line at the start; beyond 1 it is clamped.
    const Path none = sq.partial_path(0);
    // Even a fraction of 0 yields a move and a zero-length line, so there is always a pen position
    // to show.
    ASSERT_EQ(none.elements().size(), 2u);
    expect_point(*none.current_point(), {0, 0});
    EXPECT_EQ(sq.partial_path(7).elements().size(), sq.partial_path(1).elements().size());
}

TEST(LaunchDrawingStrokes, LaunchStrokeFlattensAtItsOwnDensityAndKeepsSpeed) {
    Path curves;
    curves.move_to({0, 0});
    curves.quad_to({10, 0}, {5, 5});
    curves.cubic_to({20, 0}, {12, 3}, {18, 3});
    curves.close();
    const LaunchStroke s = LaunchStroke::from(curves);
    // One start point, 20 points for the quadratic, 24 for the cubic, and one more for the close
    // back to the start.
    ASSERT_EQ(s.points.size(), 1u + 20u + 24u + 1u);
    expect_point(s.points.back(), {0, 0});
    EXPECT_EQ(s.distances.front(), 0);
    // distances are cumulative arc lengths, so partial_path can find a fraction's point by
    // distance along the stroke rather than by segment count.
    for (std::size_t k = 1; k < s.distances.size(); ++k) EXPECT_GE(s.distances[k], s.distances[k - 1]);

    const LaunchStroke sq = LaunchStroke::from(square());
    struct Case {
        double f;
        Point pen;
    } cases[] = {{-1, {0, 0}},    {0, {0, 0}}, {0.125, {5, 0}}, {0.5, {10, 10}},
                 {0.875, {0, 5}}, {1, {0, 0}}, {2, {0, 0}}};
    // The pen moves at an even speed along the square. 0.875 is 35 of 40, which is 5 along the
    // fourth side from (0, 10), so (0, 5). Fractions outside 0 to 1 are clamped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        expect_point(*sq.partial_path(c.f).current_point(), c.pen);
    }
    // A stroke built from nothing gives an empty path at any fraction.
    EXPECT_TRUE(LaunchStroke{}.partial_path(0.5).empty());
}

TEST(LaunchDrawingHeader, MarksForStripSizes) {
    BoxFont font;
    struct Case {
        double width, height;
        std::vector<std::string> first_marks;
        std::size_t glyphs;
    } cases[] = {
        {60, 28, {"header-bar", "header-control-0", "header-control-1"}, 0},
        {100, 28, {"header-bar", "header-control-0", "header-control-1", "header-control-2"}, 0},
        {101, 28, {"header-bar", "header-control-0", "header-control-1", "header-control-2"}, 1},
        {400, 17, {"header-bar", "header-control-0", "header-control-1", "header-control-2"}, 0},
        {400, 12, {"header-bar", "header-control-0", "header-control-1", "header-control-2"}, 0},
        {400, 11, {"header-bar"}, 0},
        {400, 28, {"header-bar", "header-control-0", "header-control-1", "header-control-2"}, 5},
    };
    // Control k spans x = 12 + 20k to 24 + 20k, so at width 60 a third control would end at 64,
    // past the strip, and only two are kept. One point of width separates no glyph (100) from one
    // glyph (101). At height 12 the 12-point controls remain, while at 11 only the bar is left.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        HeaderDrawing d("Hello", {10, 20, c.width, c.height}, 1, &font);
        ASSERT_GE(d.marks().size(), c.first_marks.size());
        for (std::size_t i = 0; i < c.first_marks.size(); ++i) EXPECT_EQ(d.marks()[i].name, c.first_marks[i]);
        EXPECT_EQ(d.marks().size(), c.first_marks.size() + c.glyphs);
    }
    // A zero or negative size, NaN or infinity makes the drawing invalid, with no marks and
    // nothing drawn at any progress.
    for (const Rect bad : {Rect{0, 0, 0, 28}, Rect{0, 0, 100, -1}, Rect{NAN, 0, 100, 28}, Rect{0, 0, INFINITY, 28}}) {
        HeaderDrawing d("Hello", bad, 1, &font);
        EXPECT_FALSE(d.valid());
        EXPECT_TRUE(d.marks().empty());
        EXPECT_TRUE(d.draw_marks(0.5).empty());
    }
}

TEST(LaunchDrawingHeader, WindowsAgentsAndGlyphPlacement) {
    BoxFont font;
    const Rect strip{100, 500, 400, 28};
    HeaderDrawing d("Hi", strip, 1, &font);
    ASSERT_EQ(d.marks().size(), 6u);
    struct Case {
        std::size_t mark;
        double start, end;
        int agent;
    } cases[] = {{0, 0, 0.3, 0},     {1, 0.32, 0.6, 1},  {2, 0.36, 0.64, 2},
                 {3, 0.40, 0.68, 3}, {4, 0.34, 0.67, 0}, {5, 0.67, 1.0, 0}};
    // The bar runs first with agent 0. The three controls start 0.04 apart from 0.32 and each
    // lasts 0.28, with agents 1 to 3. The two glyphs share 0.34 to 1.0 equally, 0.33 each, with
    // agent 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(d.marks()[c.mark].name);
        EXPECT_NEAR(d.marks()[c.mark].start, c.start, kEps);
        EXPECT_NEAR(d.marks()[c.mark].end, c.end, kEps);
        EXPECT_EQ(d.marks()[c.mark].agent, c.agent);
    }
    // The first glyph sits at x = 80 on a baseline centred by the font's ascender and descender (y up).
    const double baseline = 14 - (10 - 3) / 2.0;
    // Glyph x starts at 80 and the box outline is inset by 1, so the glyphs begin at 81 and 89.
    // Coordinates are local to the strip.
    expect_point(*d.marks()[4].path.first_move(), {81, baseline});
    expect_point(*d.marks()[5].path.first_move(), {89, baseline});
    // Every glyph point lies between the baseline and the strip's top at 28.
    for (const PathElement& e : d.marks()[4].path.elements()) {
        if (e.kind == PathElement::Kind::close) continue;
        EXPECT_GE(e.p.y, baseline);
        EXPECT_LE(e.p.y, 28);
    }
    // Controls: 12-point circles at x = 12 + 20 k, centred on the strip.
    const Path& control = d.marks()[2].path;
    double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
    for (const PathElement& e : control.elements()) {
        if (e.kind == PathElement::Kind::close) continue;
        min_x = std::min(min_x, e.p.x), max_x = std::max(max_x, e.p.x);
        min_y = std::min(min_y, e.p.y), max_y = std::max(max_y, e.p.y);
    }
    // Mark 2 is control 1 (k = 1): x from 32 to 44, and y from 8 to 20, centred on the strip's
    // middle at 14.
    EXPECT_NEAR(min_x, 32, kEps);
    EXPECT_NEAR(max_x, 44, kEps);
    EXPECT_NEAR(min_y, 8, kEps);
    EXPECT_NEAR(max_y, 20, kEps);
    // Agent stations: the first point of each agent's first mark, in the parent's coordinates.
    expect_point(*d.agent_start_point(0), {100 + 12, 528});
    // The strip's origin (100, 500) is added. Agent 0's first mark, the bar, starts 12 in at the
    // top (local 28). Agent 1's first control starts at its circle's top, local (18, 20). Agent 4
    // has no mark, so no point.
    expect_point(*d.agent_start_point(1), {100 + 18, 500 + 20});
    EXPECT_FALSE(d.agent_start_point(4).has_value());
}

TEST(LaunchDrawingHeader, LongTitlesAreCutAndSpreadToTheEnd) {
    BoxFont font;
    const std::string title(200, 'w');
    HeaderDrawing d(title, {0, 0, 300, 28}, 1, &font);
    // A = 208: 24 boxes fit before the ellipsis.
    const auto& marks = d.marks();
    // The bar and three controls take the first four marks; the rest are glyphs.
    ASSERT_GT(marks.size(), 4u);
    const std::size_t glyphs = marks.size() - 4;
    EXPECT_LE(glyphs, kMaxGlyphMarks);
    EXPECT_EQ(marks.back().name, "header-glyph-" + std::to_string(glyphs - 1));
    // However many glyph marks are kept, the last ends at 1 and the first still starts at 0.34, so
    // the glyph windows spread over the same span.
    EXPECT_DOUBLE_EQ(marks.back().end, 1.0);
    EXPECT_NEAR(marks[4].start, 0.34, kEps);

    HeaderDrawing wide(title, {0, 0, 5000, 28}, 1, &font);
    // With room for all 200 boxes, the glyph marks still stop at kMaxGlyphMarks.
    EXPECT_EQ(wide.marks().size() - 4, kMaxGlyphMarks);
    EXPECT_DOUBLE_EQ(wide.marks().back().end, 1.0);
}

TEST(LaunchDrawingHeader, CharactersWithoutOutlinesGetOneBoxEach) {
    BoxFont font;
    // "a", "#" (no outline), " " (blank: nothing), "é" as two outline-less glyphs of one cluster, "b".
    HeaderDrawing d(
        "a# \xc3\xa9"
        "b",
        {0, 0, 400, 28}, 1, &font);
    // Filtering by name prefix leaves only the glyph marks, without relying on their position
    // after the controls.
    std::vector<const HeaderMark*> glyphs;
    for (const HeaderMark& m : d.marks())
        if (m.name.rfind("header-glyph-", 0) == 0) glyphs.push_back(&m);
    // "a", "#", "é" and "b": the space makes no mark, and the two outline-less glyphs of "é" merge
    // into one mark whose fallback text holds both bytes.
    ASSERT_EQ(glyphs.size(), 4u);
    EXPECT_FALSE(glyphs[0]->fallback_box);
    ASSERT_TRUE(glyphs[1]->fallback_box);
    EXPECT_EQ(glyphs[1]->fallback_text, "#");
    EXPECT_DOUBLE_EQ(glyphs[1]->fallback_box->height, 16);
    // The box is 16 high and centred on the strip's middle (14 − 8). It sits at the second
    // advance, 80 + 8.
    EXPECT_DOUBLE_EQ(glyphs[1]->fallback_box->y, 14 - 8);
    EXPECT_DOUBLE_EQ(glyphs[1]->fallback_box->x, 88);
    ASSERT_TRUE(glyphs[2]->fallback_box);
    EXPECT_EQ(glyphs[2]->fallback_text, "\xc3\xa9");
    EXPECT_FALSE(glyphs[3]->fallback_box);
    // Boxes are never filled; outlined glyphs fill at scale 1 only.
    EXPECT_TRUE(glyphs[0]->fills_when_complete);
    // At scale 2, outlined glyphs are left stroked, with a line width of 0.65 instead of 1.
    EXPECT_FALSE(glyphs[1]->fills_when_complete);
    HeaderDrawing retina("ab", {0, 0, 400, 28}, 2, &font);
    EXPECT_FALSE(retina.marks().back().fills_when_complete);
    EXPECT_DOUBLE_EQ(retina.marks().back().line_width, 0.65);
    EXPECT_DOUBLE_EQ(d.marks().back().line_width, 1);
}

TEST(LaunchDrawingHeader, DrawMarksOverTime) {
    BoxFont font;
    const Rect strip{100, 500, 400, 28};
    HeaderDrawing d("ab", strip, 1, &font);
    // At 0: only the bar is stroked, a zero-length line at (r, H), and its one pen.
    auto pens = d.draw_marks(0);
    // At the start only the bar is begun, so the one pen is agent 0 at the bar's first point in
    // parent coordinates.
    ASSERT_EQ(pens.size(), 1u);
    EXPECT_EQ(pens[0].agent, 0);
    expect_point(pens[0].position, {100 + 12, 528});
    EXPECT_TRUE(d.states()[0].stroked);
    for (std::size_t i = 1; i < d.states().size(); ++i) {
        EXPECT_FALSE(d.states()[i].stroked);
        EXPECT_TRUE(d.states()[i].path.empty());
    }
    // Half way (p = 0.5): bar done, controls 0..2 busy (agents 1..3), glyph 0 (0.34..0.67) busy with agent 0.
    pens = d.draw_marks(0.625);
    // The header's marks span 1.25 of the argument, so 0.625 is the progress 0.5 named above. The
    // pens come in mark order: controls with agents 1 to 3, then the first glyph with agent 0.
    std::vector<int> agents;
    for (const auto& p : pens) agents.push_back(p.agent);
    EXPECT_EQ(agents, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_FALSE(d.states()[0].filled);
    // The bar's partial path has as many elements as its full path, so it is complete, yet it
    // stays stroked, not filled.
    EXPECT_EQ(d.states()[0].path.elements().size(), d.marks()[0].path.elements().size());
    // Done: no pens; glyphs filled at scale 1, everything else stroked.
    pens = d.draw_marks(1.25);
    // Once everything is done, no pens remain. An outlined glyph is filled instead of stroked at
    // scale 1, while the bar stays stroked. Any later argument also yields no pens.
    EXPECT_TRUE(pens.empty());
    EXPECT_TRUE(d.states()[4].filled);
    EXPECT_FALSE(d.states()[4].stroked);
    EXPECT_TRUE(d.states()[0].stroked);
    EXPECT_TRUE(d.draw_marks(9).empty());
}

// The window's top edge is at y = 838 and its right edge at x = 1200.
const Rect kWindow{100, 50, 1100, 788};

TEST(LaunchDrawingOutline, StartsEndsAndRadiusPerStyle) {
    // The short 60 by 20 rectangle gets half its height, 10; this window gets 12.
    EXPECT_DOUBLE_EQ(outline_radius({0, 0, 60, 20}), 10);
    EXPECT_DOUBLE_EQ(outline_radius(kWindow), 12);
    struct Case {
        LaunchStyle style;
        Rect w;
        Point start, end;
    } cases[] = {
        {LaunchStyle::perimeter, kWindow, {112, 838}, {112, 838}},
        {LaunchStyle::bounding_box, kWindow, {100, 838}, {1200, 50}},
        {LaunchStyle::corners, kWindow, {100, 838}, {100, 838}},
        {LaunchStyle::scanline, kWindow, {100, 838}, {100, 838}},
        {LaunchStyle::perimeter, {0, 0, 60, 20}, {10, 20}, {10, 20}},
        {LaunchStyle::bounding_box, {0, 0, 60, 20}, {0, 20}, {60, 0}},
        {LaunchStyle::corners, {0, 0, 60, 20}, {0, 20}, {0, 20}},
        {LaunchStyle::scanline, {0, 0, 60, 20}, {0, 20}, {0, 20}},
    };
    // The perimeter starts and ends one radius in from the top-left corner. The bounding box runs
    // from the top-left to the bottom-right. Corners and scanline start and end at the top-left.
    for (const Case& c : cases) {
        SCOPED_TRACE(launch_style_text(c.style));
        expect_point(outline_start(c.w, c.style), c.start);
        expect_point(*LaunchStroke::from(outline_path(c.w, c.style)).partial_path(1).current_point(), c.end);
    }
    // Halfway along corners and scanline: the bottom-right corner, reached by opposite ways.
    expect_point(
        *LaunchStroke::from(outline_path({0, 0, 60, 20}, LaunchStyle::corners)).partial_path(0.5).current_point(),
        {60, 0});
    // Both meet the bottom-right corner at half their length.
    expect_point(
        *LaunchStroke::from(outline_path({0, 0, 60, 20}, LaunchStyle::scanline)).partial_path(0.5).current_point(),
        {60, 0});
}

TEST(LaunchDrawingOutline, TravelAndEase) {
    const Path travel = travel_path({0, 100}, {50, 0});
    ASSERT_EQ(travel.elements().size(), 2u);
    // For this example, the first control keeps the start's x and moves 65% of the way in y (100 →
    // 35). The second keeps the end's y at 80% of the way in x (40 of 50).
    expect_point(travel.elements()[1].c1, {0, 35});
    expect_point(travel.elements()[1].c2, {40, 0});
    struct Case {
        double x, y;
    } cases[] = {{-1, 0}, {0, 0}, {0.5, 1 - 1.0 / 32}, {1, 1}, {3, 1}};
    for (const Case& c : cases) EXPECT_NEAR(ease_out_quint(c.x), c.y, kEps) << c.x;
}

TEST(LaunchDrawingSwarm, PositionsAndFlight) {
    const Point b{500, 400};
    // At 0 all four at B at 0.35 of their size and opacity.
    for (int i = 0; i < 4; ++i) {
        // At time 0 every cursor sits at B at reduced size and opacity.
        const SwarmState s = swarm_position(i, b, 0);
        expect_point(s.position, b);
        EXPECT_NEAR(s.scale, 0.35, kEps);
        EXPECT_NEAR(s.opacity, 0.35, kEps);
    }
    // At 1.0 every cursor is grown, on a circle of radius 40 at its phase.
    for (int i = 0; i < 4; ++i) {
        const SwarmState s = swarm_position(i, b, 1.0);
        // At 1.0 each cursor is on a radius-40 circle. The angle is its quarter-turn phase, −π/4,
        // plus 2.4π of rotation.
        EXPECT_NEAR(std::hypot(s.position.x - b.x, s.position.y - b.y), 40, 1e-9);
        EXPECT_NEAR(s.scale, 1, kEps);
        const double theta = i * M_PI / 2 - M_PI / 4 + 2.4 * M_PI;
        expect_point(s.position, {b.x + 40 * std::cos(theta), b.y + 40 * std::sin(theta)});
    }
    // The third cursor waits 0.16 s, then grows over 0.16 s.
    EXPECT_NEAR(swarm_position(2, b, 0.16).scale, 0.35, kEps);
    // At 0.24 the third cursor is 0.08 into its 0.16 s growth. Progress 0.5 eased as 1 − 0.5³ =
    // 0.875 gives a scale of 0.35 + 0.65 · 0.875.
    EXPECT_NEAR(swarm_position(2, b, 0.24).scale, 0.35 + 0.65 * (1 - 0.125), kEps);
    const Point station{120, 820};
    for (int i = 0; i < 4; ++i) {
        // Flight progress is clamped: at or before 0 a cursor is on its circle position at 1.0,
        // and at or after 1 it is at the station.
        expect_point(swarm_flight(i, b, station, 0).position, swarm_position(i, b, 1.0).position);
        expect_point(swarm_flight(i, b, station, -0.5).position, swarm_position(i, b, 1.0).position);
        expect_point(swarm_flight(i, b, station, 1).position, station);
        expect_point(swarm_flight(i, b, station, 1.5).position, station);
    }
}

TEST(LaunchDrawingBody, PlanForFrameCounts) {
    struct Case {
        std::size_t frames;
        std::vector<int> agents;
        std::vector<double> starts;
        double duration;
    } cases[] = {
        {0, {}, {}, 0},
        {1, {0}, {0}, 0.58},
        {5, {0, 1, 2, 3, 4}, {0, 0.05, 0.1, 0.15, 0.2}, 0.78},
        {6, {0, 1, 2, 3, 4, 0}, {0, 0.05, 0.1, 0.15, 0.2, 0.58}, 1.16},
        {8, {0, 1, 2, 3, 4, 0, 1, 2}, {0, 0.05, 0.1, 0.15, 0.2, 0.58, 0.63, 0.68}, 1.26},
        {10, {0, 1, 2, 3, 4, 0, 1, 2}, {0, 0.05, 0.1, 0.15, 0.2, 0.58, 0.63, 0.68}, 1.26},
    };
    // Agents 0 to 4 take steps 0.05 apart, and each step lasts 0.58. An agent's next step starts
    // when its previous one ends (step 5 at 0.58). The duration is the last start plus 0.58, for
    // example 0.2 + 0.58 = 0.78. At most 8 steps are made, so 10 frames plan as 8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::vector<Rect> frames;
        for (std::size_t i = 0; i < c.frames; ++i) frames.push_back({10.0 * static_cast<double>(i), 0, 8, 8});
        const ElementPlan plan = ElementPlan::from(frames);
        ASSERT_EQ(plan.steps.size(), c.agents.size());
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            EXPECT_EQ(plan.steps[i].agent, c.agents[i]);
            EXPECT_NEAR(plan.steps[i].start, c.starts[i], kEps);
            EXPECT_DOUBLE_EQ(plan.steps[i].frame.x, 10.0 * static_cast<double>(i));
        }
        EXPECT_NEAR(plan.duration, c.duration, kEps);
    }
    // Unusable frames are dropped before counting.
    const ElementPlan plan =
        ElementPlan::from({{0, 0, 0, 5}, {NAN, 0, 5, 5}, {0, 0, 5, INFINITY}, {1, 2, 30, 20}, {0, 0, -3, 4}});
    // Zero, NaN, infinite and negative sizes are dropped, leaving only the 30 by 20 frame.
    ASSERT_EQ(plan.steps.size(), 1u);
    // Its stroke runs clockwise from the top-left corner back to it.
    expect_point(plan.steps[0].stroke.points.front(), {1, 22});
    expect_point(plan.steps[0].stroke.points[1], {31, 22});
    expect_point(plan.steps[0].stroke.points.back(), {1, 22});
}

TEST(LaunchDrawingBody, SkeletonLayout) {
    const std::vector<Rect> frames = skeleton_layout({0, 0, 1100, 760});
    ASSERT_EQ(frames.size(), 6u);
    // pad 24, gap 16; I = (24, 24, 1052, 712); top = min(106.8, 64); side = min(252.48, 210).
    const double body = 712 - 64 - 16, row_h = (body - 48) / 4;
    // body is 632 and row_h is (632 − 48) / 4 = 146, the 48 being three 16-point gaps. The top bar
    // sits at 736 − 64. The side column takes the left 210 points. Four rows fill the remaining
    // 826 to its right from x = 250 and are listed from the top down, so the first starts at 24 +
    // 632 − 146 = 510.
    const Rect expected[] = {{24, 736 - 64, 1052, 64},
                             {24, 24, 210, body},
                             {250, 24 + body - row_h, 826, row_h},
                             {250, 24 + body - 2 * row_h - 16, 826, row_h},
                             {250, 24 + body - 3 * row_h - 32, 826, row_h},
                             {250, 24, 826, row_h}};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(frames[i].x, expected[i].x, 1e-6);
        EXPECT_NEAR(frames[i].y, expected[i].y, 1e-6);
        EXPECT_NEAR(frames[i].width, expected[i].width, 1e-6);
        EXPECT_NEAR(frames[i].height, expected[i].height, 1e-6);
    }
    for (const Rect bad : {Rect{0, 0, 1100, 0}, Rect{NAN, 0, 10, 10}, Rect{0, 0, -4, 100}})
        EXPECT_TRUE(skeleton_layout(bad).empty()) << bad.width << "x" << bad.height;
}

// ---- The scene ----

const LaunchGeometry kGeometry{{0, 0, 1440, 900}, {170, 56, 1100, 788}, {720, 888}};

// The geometry gives the screen, the window and the lead cursor's starting point at (720, 888).
TEST(LaunchDrawingScene, TraceFrameAtItsTimes) {
    BoxFont font;
    OverlayModel m(kGeometry, LaunchStyle::scanline, "Planner", 1, &font);
    const Point start = outline_start(m.local_window(), LaunchStyle::scanline);
    struct Case {
        double t;
        double lead_opacity;
        std::optional<Point> lead;
        bool outline;
        double agent_opacity;
    } cases[] = {
        {0, 0, Point{720, 888}, false, 0},
        {0.06, 0.5, Point{720, 888}, false, 0},
        {0.12, 1, Point{720, 888}, false, 0},
        {0.42, 1, start, false, 0},
        {0.5, 1, start, false, 0},
        {0.54, 1, start, true, 0},
        {0.99, 1, Point{1270, 56}, true, 0},  // half the scanline: down the left side, along the bottom
        {1.44, 1, start, true, 0.35},
        {2.72, 1, start, true, 1},
    };
    // The lead fades in over 0.12 (half at 0.06) while waiting at its start point. It reaches the
    // outline's start by 0.42, and the outline appears between 0.5 and 0.54. The agents show at
    // 0.35 opacity by 1.44 and are fully shown at the trace's end, 2.72.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        m.draw_trace_frame(c.t);
        const OverlayScene& s = m.scene();
        EXPECT_NEAR(s.cursors[0].opacity, c.lead_opacity, 1e-9);
        // Some cases give no point, so only the opacity is checked there.
        if (c.lead) expect_point(s.cursors[0].position, *c.lead, 1e-3);
        EXPECT_EQ(!s.outline.empty(), c.outline);
        for (int a = 1; a < 5; ++a) EXPECT_NEAR(s.cursors[static_cast<std::size_t>(a)].opacity, c.agent_opacity, 1e-9);
    }
    // At the trace's end the agents stand at their stations: the header's first points, or the window's centre.
    m.draw_trace_frame(2.72);
    // Agents 1 to 3 stand at their header marks' first points. Agent 4 has no header mark and
    // waits at the window's centre, (170 + 550, 56 + 394).
    for (int a = 1; a <= 3; ++a)
        expect_point(m.scene().cursors[static_cast<std::size_t>(a)].position, *m.header().agent_start_point(a));
    expect_point(m.scene().cursors[4].position, {170 + 550, 56 + 394});
    // Before the swarm the agents wait, hidden, at the trace's end.
    m.draw_trace_frame(1.0);
    // At 1.0, before the swarm, a hidden agent stands where the trace ends.
    expect_point(m.scene().cursors[2].position, m.trace_end());
}

TEST(LaunchDrawingScene, BoundingBoxGrowsWithTheCursorAndCornersAreWider) {
    OverlayModel box(kGeometry, LaunchStyle::bounding_box, "", 1, nullptr);
    box.draw_trace_frame(0.99);
    const Point pen = box.scene().cursors[0].position;
    // At 0.99 the bounding-box pen is at the window's centre.
    expect_point(pen, {170 + 550, 56 + 394}, 1e-6);
    // A rounded rectangle from the top-left corner to the pen.
    double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
    // The outline's extremes show a rectangle from the window's top-left (170, 844) to the pen.
    for (const PathElement& e : box.scene().outline.elements()) {
        if (e.kind == PathElement::Kind::close) continue;
        min_x = std::min(min_x, e.p.x), max_x = std::max(max_x, e.p.x);
        min_y = std::min(min_y, e.p.y), max_y = std::max(max_y, e.p.y);
    }
    EXPECT_NEAR(min_x, 170, 1e-6);
    EXPECT_NEAR(max_x, pen.x, 1e-6);
    EXPECT_NEAR(min_y, pen.y, 1e-6);
    EXPECT_NEAR(max_y, 844, 1e-6);
    // Outline width depends on the style: 1.8 for the bounding box, 2.4 for corners.
    EXPECT_DOUBLE_EQ(box.scene().outline_width, 1.8);
    OverlayModel corners(kGeometry, LaunchStyle::corners, "", 1, nullptr);
    corners.draw_trace_frame(1.0);
    EXPECT_DOUBLE_EQ(corners.scene().outline_width, 2.4);
}

TEST(LaunchDrawingScene, HeaderFrameShowsBusyAgentsAndParksTheRest) {
    BoxFont font;
    OverlayModel m(kGeometry, LaunchStyle::perimeter, "Planner", 1, &font);
    m.draw_trace_frame(2.72);
    m.draw_header_frame(0);
    const OverlayScene& s = m.scene();
    EXPECT_EQ(s.cursors[0].opacity, 1);
    // The lead waits at the bar's first point, 12 in from the window's left at its top edge, 56 +
    // 788 = 844.
    expect_point(s.cursors[0].position, {170 + 12, 844});
    for (std::size_t a = 1; a < 5; ++a) {
        EXPECT_EQ(s.cursors[a].opacity, 1);
        // The stations list holds agents 1 to 4, hence the index minus 1.
        expect_point(s.cursors[a].position, m.stations()[a - 1]);
    }
    m.draw_header_frame(1.25);
    // s is a reference to the model's scene, so it shows the later draw, in which every cursor is
    // hidden at the header's end.
    for (const CursorState& c : s.cursors) EXPECT_EQ(c.opacity, 0);
}

TEST(LaunchDrawingScene, BodyFromSketchOrSkeleton) {
    BoxFont font;
    OverlayModel m(kGeometry, LaunchStyle::perimeter, "Planner", 1, &font);
    m.draw_header_frame(1.25);
    // Every element outside the sketch's frame: the skeleton instead.
    LaunchSketch outside{{170, 56, 1100, 760}, {{10, 10, 50, 50}, {1300, 900, 40, 40}}, nullptr};
    // No element lies inside the sketch's frame, so the six skeleton frames are planned instead.
    // Their 1.16 matches the six-frame plan above.
    EXPECT_NEAR(m.prepare_body(outside), 1.16, 1e-9);  // six skeleton frames
    EXPECT_TRUE(m.skeleton_drawing());
    EXPECT_EQ(m.plan()->steps.size(), 6u);
    EXPECT_FALSE(m.scene().sketch_frame);

    auto image = std::make_shared<SketchImage>(SketchImage{4, 4, std::vector<std::uint32_t>(16, 0)});
    // The third element lies outside the sketch's frame, leaving two steps. The body's length is
    // then the second start plus one step: 0.05 + 0.58.
    LaunchSketch sketch{{170, 56, 1100, 760}, {{200, 700, 300, 100}, {600, 700, 300, 100}, {0, 0, 40, 40}}, image};
    OverlayModel b(kGeometry, LaunchStyle::perimeter, "Planner", 1, &font);
    EXPECT_NEAR(b.prepare_body(sketch), 0.05 + 0.58, 1e-9);
    EXPECT_FALSE(b.skeleton_drawing());
    ASSERT_TRUE(b.scene().sketch_frame);
    EXPECT_EQ(b.sketch_image(), image);
    struct Case {
        double t;
        std::size_t mask;
        double opacity0, opacity1;
        bool stroke0;
    } cases[] = {{0, 0, 1, 0, false},
                 {0.06, 0, 1, 1, false},
                 {0.3, 0, 1, 1, true},
                 {0.59, 1, 0, 1, true},
                 {0.64, 2, 0, 0, true}};
    // The mask grows as steps finish (step 0 at 0.58, step 1 at 0.63). A cursor shows only while
    // its step runs, so cursor 1 is hidden at 0 and shown from 0.05. The first construction stroke
    // is absent at 0.06 and present at 0.3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        b.draw_element_frame(c.t);
        EXPECT_EQ(b.scene().sketch_mask.size(), c.mask);
        EXPECT_EQ(b.scene().cursors[0].opacity, c.opacity0);
        EXPECT_EQ(b.scene().cursors[1].opacity, c.opacity1);
        EXPECT_EQ(!b.scene().construction[0].empty(), c.stroke0);
    }
    // A finished step leaves its whole frame unmasked; the pen of an unfinished one is on its stroke.
    b.draw_element_frame(0.4);
    // Step 0's stroke runs from 0.12 to 0.58 of the step, so at 0.4 the pen is at (0.4 − 0.12) /
    // 0.46 of the stroke.
    expect_point(b.scene().cursors[0].position, *b.plan()->steps[0].stroke.partial_path(0.28 / 0.46).current_point());
    // A body of zero height (the title bar is the whole window): no frames, nothing to draw.
    OverlayModel flat({{0, 0, 1440, 900}, {100, 100, 600, 20}, {720, 888}}, LaunchStyle::corners, "x", 1, &font);
    // The window is only 20 high, so the body is empty, the plan has no steps and its length is 0.
    EXPECT_EQ(flat.prepare_body(std::nullopt), 0);
    EXPECT_TRUE(flat.plan()->steps.empty());
}

TEST(LaunchDrawingScene, DepartingLeadFollowsTheLeadOnTheOtherScreen) {
    // The window's screen is to the right of the notch panel's.
    const LaunchGeometry g{{1440, 0, 1920, 1080}, {1600, 100, 1100, 788}, {1500, 1000}};
    // The window's screen starts at x = 1440, and the departure screen added below sits at the
    // origin.
    OverlayModel m(g, LaunchStyle::perimeter, "", 1, nullptr);
    EXPECT_FALSE(m.scene().departure);
    m.add_departure({0, 0, 1440, 900});
    for (double t : {0.06, 0.3, 1.0}) {
        SCOPED_TRACE(t);
        m.draw_trace_frame(t);
        ASSERT_TRUE(m.scene().departure);
        // The departing cursor mirrors the lead moved by the 1440-point offset between the two
        // screens' origins, with the same opacity.
        expect_point(m.scene().departure->position,
                     {m.scene().cursors[0].position.x + 1440, m.scene().cursors[0].position.y});
        EXPECT_EQ(m.scene().departure->opacity, m.scene().cursors[0].opacity);
    }
    ASSERT_TRUE(m.departure_screen_size());
    EXPECT_EQ(m.departure_screen_size()->height, 900);
    m.remove_departure();
    // After removal, later frames have no departing cursor and no departure screen size.
    m.draw_trace_frame(1.5);
    EXPECT_FALSE(m.scene().departure);
    EXPECT_FALSE(m.departure_screen_size());
}

TEST(LaunchDrawingScene, WholePresentationClock) {
    BoxFont font;
    OverlayModel m(kGeometry, LaunchStyle::corners, "Planner", 1, &font);
    // Trace 2.72, then header 1.25, then the 1.16 of a six-frame skeleton body.
    EXPECT_NEAR(presentation_length(m), 2.72 + 1.25 + 1.16, 1e-9);
    draw_presentation_at(m, 1.0);
    // No plan exists until the clock reaches the body's phase. At 3.0 the header, which runs from
    // 2.72 to 3.97, has begun with its bar.
    EXPECT_FALSE(m.plan());
    draw_presentation_at(m, 3.0);
    EXPECT_FALSE(m.plan());
    EXPECT_TRUE(m.header().states()[0].stroked);
    draw_presentation_at(m, 2.72 + 1.25 + 0.3);
    ASSERT_TRUE(m.plan());
    // No sketch was given, so the body drawn at 0.3 into its phase is the skeleton.
    EXPECT_TRUE(m.skeleton_drawing());
}

}  // namespace
}  // namespace mireva::native::launch
