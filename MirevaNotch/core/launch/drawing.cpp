/*
 * Builds the launch overlay's animation model: palette colours, a cursor arrow, a title bar whose
 * marks are stroked progressively by agent cursors, polyline strokes cut at a fraction of their
 * length, and the outline, travel, swarm and element-plan geometry. OverlayModel works in
 * screen-local coordinates and fills its scene in three phases: a lead cursor traces the window
 * outline while four others swarm and fly to stations, then the header marks are drawn, then the
 * body elements are traced from a sketch or a skeleton layout.
 */
#include "launch/drawing.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mireva::native::launch {
namespace {

Point lerp(Point a, Point b, double f) { return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}; }
double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Title text cut to its first code points.
std::string_view first_characters(std::string_view text, std::size_t count) {
    // Steps over count code points with g_utf8_next_char; the min keeps a truncated last character
    // from carrying p past end.
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < count && p < end; ++i) p = g_utf8_next_char(p);
    return text.substr(0, static_cast<std::size_t>(std::min(p, end) - text.data()));
}

bool only_whitespace(std::string_view text) {
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(text.data() + text.size() - p));
        // g_utf8_get_char_validated returns (gunichar)-1 or -2 for invalid or incomplete
        // sequences, and those count as not white space.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
        if (!g_unichar_isspace(c)) return false;
    }
    return true;
}

constexpr std::array<Rgb, kPaletteSize> kColors{
    {{0, 1, 0.6}, {0.14, 0.86, 1}, {0.36, 0.57, 1}, {0.73, 0.46, 1}, {1, 0.72, 0.25}}};

}  // namespace

// ---- Cursors ----

Rgb palette_color(int index) { return kColors.at(static_cast<std::size_t>(index)); }

Rgb palette_light_color(int index) {
    // Index 0 has its own light colour. The others move 68% of the way toward white, so a channel
    // of 0.5 becomes 0.84.
    if (index == 0) return {192.0 / 255, 1, 208.0 / 255};
    const Rgb c = palette_color(index);
    return {c.r + (1 - c.r) * 0.68, c.g + (1 - c.g) * 0.68, c.b + (1 - c.b) * 0.68};
}

const Path& cursor_arrow() {
    static const Path arrow = [] {
        Path p;
        p.move_to({11, 36});
        p.cubic_to({13.4, 36.1}, {11.6, 36.6}, {12.4, 36.6});
        p.cubic_to({31.7, 25.1}, {21.4, 32}, {28.5, 27.6});
        p.cubic_to({32.3, 22.7}, {32.8, 24.3}, {33.1, 23.7});
        p.line_to({30, 19.1});
        p.cubic_to({27.8, 18.4}, {29.4, 18.2}, {28.8, 18.1});
        p.line_to({23, 19.8});
        p.cubic_to({20.5, 19.3}, {22.1, 20.1}, {21.5, 20});
        p.line_to({16.1, 15.9});
        p.cubic_to({13.6, 17}, {14.9, 14.9}, {13.9, 15.6});
        p.line_to({10.6, 33.7});
        p.cubic_to({11, 36}, {10.4, 34.8}, {10.5, 35.5});
        p.close();
        return p;
    }();
    return arrow;
}

// ---- The title bar ----

HeaderStroke HeaderStroke::from(const Path& path) {
    HeaderStroke s;
    // A move adds no segment of its own. It flags the next piece so that partial_path emits a move
    // before it.
    bool pending_begin = false;
    // Quads become 12 pieces and cubics 16, coarser than the hit test, since these pieces only
    // drive the animation.
    flatten(path, 12, 16, [&](PathElement::Kind kind, Point a, Point b) {
        if (kind == PathElement::Kind::move) {
            pending_begin = true;
            return;
        }
        s.segments.push_back({a, b, pending_begin, kind == PathElement::Kind::close});
        pending_begin = false;
        s.length += distance(a, b);
    });
    return s;
}

Path HeaderStroke::partial_path(double fraction) const {
    Path out;
    // remaining counts down the total length. With length 100 and fraction 0.25, segments are
    // appended whole until 25 points are used, then the next one is cut at the leftover share.
    double remaining = length * std::clamp(fraction, 0.0, 1.0);
    for (const HeaderSegment& seg : segments) {
        if (seg.begins_contour) out.move_to(seg.start);
        const double len = distance(seg.start, seg.end);
        if (remaining >= len) {
            out.line_to(seg.end);
            if (seg.closes_contour) out.close();
            remaining -= len;
        } else {
            out.line_to(lerp(seg.start, seg.end, len > 0 ? remaining / len : 0));
            break;
        }
    }
    return out;
}

HeaderDrawing::HeaderDrawing(std::string_view title, const Rect& frame, double scale, GlyphSource* glyphs) {
    if (!has_area(frame)) return;
    frame_ = frame;
    valid_ = true;
    const double w = frame.width, h = frame.height;
    // The corner radius is half the shorter side, capped at 12, so a 300×20 frame gets 10.
    const double r = std::min(std::min(w, h) * 0.5, 12.0);
    Path bar;
    // Coordinates are local to the frame, and only the two corners at y = h are rounded; the edge
    // at y = 0 is square.
    bar.move_to({r, h});
    bar.line_to({w - r, h});
    bar.quad_to({w, h - r}, {w, h});
    bar.line_to({w, 0});
    bar.line_to({0, 0});
    bar.line_to({0, h - r});
    bar.quad_to({r, h}, {0, h});
    bar.close();
    // The bar is stroked over the first 30% of the header phase by agent 0.
    marks_.push_back({"header-bar", bar, HeaderStroke::from(bar), 0, 0.3, 0, 1, false, std::nullopt, {}});
    for (int k = 0; k < 3; ++k) {
        // Three 12-point circles spaced 20 apart are vertically centred, and each is skipped if it
        // leaves the frame. Control k is drawn by agent k+1 from 0.32+0.04k to 0.6+0.04k, so k = 2
        // runs from 0.40 to 0.68.
        const Rect box{12.0 + 20 * k, h / 2 - 6, 12, 12};
        if (box.min_x() < 0 || box.min_y() < 0 || box.max_x() > w || box.max_y() > h) continue;
        const Path circle = rounded_rect_path(box, 6, 6);
        marks_.push_back({"header-control-" + std::to_string(k),
                          circle,
                          HeaderStroke::from(circle),
                          0.32 + 0.04 * k,
                          0.6 + 0.04 * k,
                          k + 1,
                          1,
                          false,
                          std::nullopt,
                          {}});
    }
    if (glyphs) add_glyph_marks(title, scale, *glyphs);
    states_.resize(marks_.size());
    draw_marks(0);
}

void HeaderDrawing::add_glyph_marks(std::string_view title, double scale, GlyphSource& glyphs) {
    const double w = frame_.width, h = frame_.height;
    // Glyphs start 80 points in and must fit a width of w - 92, so a frame 100 or less wide or
    // under 18 high gets no title marks.
    const double available = w - 92;
    if (!(available > 8) || h < 18) return;
    const std::string_view text = first_characters(title, kMaxGlyphMarks);
    const auto line = glyphs.layout(text, available);
    if (!line) return;
    const double baseline = h / 2 - (glyphs.ascender() + glyphs.descender()) / 2;
    std::vector<HeaderMark> found;
    std::vector<int> fallback_starts;
    for (const LaidOutGlyph& g : *line) {
        if (found.size() >= kMaxGlyphMarks) break;
        const double x = g.x + 80;
        HeaderMark mark;
        if (!g.outline.empty()) {
            mark.path = g.outline.translated(x, baseline + g.y);
        } else {
            // A glyph without an outline gets a rounded box instead, once per cluster. Glyphs are
            // skipped for white space, for out-of-range cluster offsets and when their cluster is
            // already boxed.
            if (g.cluster_start < 0 || g.cluster_start >= static_cast<int>(text.size())) continue;
            if (g.cluster.empty() || only_whitespace(g.cluster)) continue;
            if (std::find(fallback_starts.begin(), fallback_starts.end(), g.cluster_start) != fallback_starts.end())
                continue;
            // The box is at least 8 wide but stops 12 short of the right edge. At x = 200 in a
            // frame 210 wide it is cut to 0 and dropped.
            const Rect box{x, h / 2 - 8, std::min(std::max(g.advance, 8.0), std::max(w - 12 - x, 0.0)), 16};
            if (!(box.width > 0)) continue;
            fallback_starts.push_back(g.cluster_start);
            mark.path = rounded_rect_path(box, 2, 2);
            mark.fallback_box = box;
            mark.fallback_text = g.cluster;
        }
        found.push_back(std::move(mark));
    }
    // The glyphs share the last 66% of the phase equally; with 3 marks, mark 1 runs from 0.56 to
    // 0.78.
    const double count = std::max<double>(static_cast<double>(found.size()), 1);
    for (std::size_t j = 0; j < found.size(); ++j) {
        HeaderMark& m = found[j];
        m.name = "header-glyph-" + std::to_string(j);
        m.stroke = HeaderStroke::from(m.path);
        m.start = 0.34 + static_cast<double>(j) * 0.66 / count;
        m.end = std::min(0.34 + static_cast<double>(j + 1) * 0.66 / count, 1.0);
        m.agent = 0;
        // At scale 2 or more, lines are thinner and outlines stay stroked rather than filled.
        // Fallback boxes are never filled.
        m.line_width = scale < 2 ? 1 : 0.65;
        m.fills_when_complete = !m.fallback_box && scale < 2;
        marks_.push_back(std::move(m));
    }
}

std::vector<HeaderCursorState> HeaderDrawing::draw_marks(double elapsed) {
    std::vector<HeaderCursorState> cursors;
    // p is the fraction of the header phase. Before a mark's start nothing shows, after its end
    // the full path shows, and in between a partial stroke shows with a cursor at its pen.
    const double p = std::clamp(elapsed / timing::kHeaderDrawing, 0.0, 1.0);
    for (std::size_t i = 0; i < marks_.size(); ++i) {
        const HeaderMark& m = marks_[i];
        HeaderMarkState& s = states_[i];
        s = {};
        s.stroked = p >= m.start;
        if (p < m.start) continue;
        if (p >= m.end) {
            s.path = m.path;
            if (m.fills_when_complete) {
                s.filled = true;
                s.stroked = false;
            }
            continue;
        }
        s.path = m.stroke.partial_path((p - m.start) / (m.end - m.start));
        const Point pen = s.path.current_point().value_or(Point{});
        cursors.push_back({m.agent, {frame_.x + pen.x, frame_.y + pen.y}, 1});
    }
    return cursors;
}

std::optional<Point> HeaderDrawing::agent_start_point(int agent) const {
    for (const HeaderMark& m : marks_) {
        if (m.agent != agent) continue;
        const auto first = m.path.first_move();
        if (!first) return std::nullopt;
        return Point{frame_.x + first->x, frame_.y + first->y};
    }
    return std::nullopt;
}

// ---- The overlay's paths ----

LaunchStroke LaunchStroke::from(const Path& path) {
    LaunchStroke s;
    // Every flattened end point is kept, including a close back to the start, so distances holds
    // the running arc length with distances[0] = 0.
    flatten(path, 20, 24, [&](PathElement::Kind, Point, Point b) { s.points.push_back(b); });
    s.distances.reserve(s.points.size());
    for (std::size_t k = 0; k < s.points.size(); ++k)
        s.distances.push_back(k == 0 ? 0 : s.distances[k - 1] + distance(s.points[k - 1], s.points[k]));
    return s;
}

Path LaunchStroke::partial_path(double fraction) const {
    Path out;
    if (points.empty()) return out;
    // With distances {0, 10, 30} and fraction 0.5 the target is 15, so the second point is kept
    // whole and the next segment is cut a quarter of the way along.
    const double target = std::clamp(fraction, 0.0, 1.0) * distances.back();
    out.move_to(points[0]);
    for (std::size_t k = 1; k < points.size(); ++k) {
        if (target >= distances[k]) {
            out.line_to(points[k]);
            continue;
        }
        const double span = distances[k] - distances[k - 1];
        out.line_to(lerp(points[k - 1], points[k], span > 0 ? (target - distances[k - 1]) / span : 0));
        break;
    }
    return out;
}

double ease_out_quint(double x) { return 1 - std::pow(1 - std::clamp(x, 0.0, 1.0), 5); }

double outline_radius(const Rect& w) { return std::min(std::min(w.width, w.height) / 2, 12.0); }

Path perimeter_path(const Rect& w) {
    const double r = outline_radius(w);
    return rounded_rect_path(w, r, r);
}

Point outline_start(const Rect& w, LaunchStyle style) {
    // The perimeter starts where the top-left corner's curve ends; the other styles start at the
    // top-left corner itself.
    if (style == LaunchStyle::perimeter) return {w.min_x() + outline_radius(w), w.max_y()};
    return {w.min_x(), w.max_y()};
}

Path outline_path(const Rect& w, LaunchStyle style) {
    if (style == LaunchStyle::perimeter) return perimeter_path(w);
    Path p;
    p.move_to(outline_start(w, style));
    const auto lines = [&](std::initializer_list<Point> points) {
        for (Point q : points) p.line_to(q);
    };
    switch (style) {
        // bounding_box records only the diagonal to the bottom-right corner, and draw_trace_frame
        // grows a rectangle from it.
        case LaunchStyle::bounding_box: lines({{w.max_x(), w.min_y()}}); break;
        case LaunchStyle::corners:
            // corners runs along the top edge first and scanline down the left side first; both
            // return to the start.
            lines({{w.max_x(), w.max_y()}, {w.max_x(), w.min_y()}, {w.min_x(), w.min_y()}, {w.min_x(), w.max_y()}});
            break;
        case LaunchStyle::scanline:
            lines({{w.min_x(), w.min_y()}, {w.max_x(), w.min_y()}, {w.max_x(), w.max_y()}, {w.min_x(), w.max_y()}});
            break;
        case LaunchStyle::perimeter: break;
    }
    return p;
}

Path travel_path(Point s, Point d) {
    Path p;
    p.move_to(s);
    // The first control keeps s's x and goes 65% of the way toward d vertically. The second sits
    // at d's height, 20% back toward s. As a result the path leaves vertically and arrives almost
    // horizontally.
    p.cubic_to(d, {s.x, s.y + 0.65 * (d.y - s.y)}, {d.x + 0.2 * (s.x - d.x), d.y});
    return p;
}

SwarmState swarm_position(int index, Point center, double t) {
    // Cursor index starts 0.08 after the previous one and takes 0.16 to spread. At t = 0.2, cursor
    // 1 has e = 0.75, a radius of 40·(1 - 0.25³) ≈ 39.4 and a scale of about 0.99.
    const double e = std::clamp((t - 0.08 * index) / 0.16, 0.0, 1.0);
    const double m = std::pow(1 - e, 3);
    const double s = 0.35 + 0.65 * (1 - m);
    if (e == 0) return {center, s, s};
    // The four cursors sit a quarter turn apart, starting 45° off the axis, and the ring turns 1.2
    // revolutions per unit of t.
    const double theta =
        index * std::numbers::pi / 2 - std::numbers::pi / 4 + std::max(t, 0.0) * 2.4 * std::numbers::pi;
    const double rho = 40 * (1 - m);
    return {{center.x + rho * std::cos(theta), center.y + rho * std::sin(theta)}, s, s};
}

SwarmState swarm_flight(int index, Point center, Point station, double f) {
    const SwarmState start = swarm_position(index, center, 1.0);
    // Non-positive and NaN fractions keep the swarm position at t = 1.
    if (!(f > 0)) return start;
    if (f >= 1) return {station, start.scale, start.opacity};
    const double theta0 = index * std::numbers::pi / 2 - std::numbers::pi / 4 + 2.4 * std::numbers::pi;
    const double p = 1 - std::pow(1 - f, 5);
    const Point p0 = start.position;
    // The control point lies 30 to the side of the start along the ring's tangent, so the flight
    // bends along the circle before easing into the station.
    const Point c{p0.x - 30 * std::sin(theta0), p0.y + 30 * std::cos(theta0)};
    const double u = 1 - p;
    return {{u * u * p0.x + 2 * p * u * c.x + p * p * station.x, u * u * p0.y + 2 * p * u * c.y + p * p * station.y},
            start.scale,
            start.opacity};
}

ElementPlan ElementPlan::from(const std::vector<Rect>& frames) {
    ElementPlan plan;
    for (const Rect& f : frames) {
        // At most kMaxElementSteps frames with area are used; degenerate frames are skipped
        // without using a step index.
        if (plan.steps.size() >= kMaxElementSteps) break;
        if (!has_area(f)) continue;
        const int i = static_cast<int>(plan.steps.size());
        Path outline;
        outline.move_to({f.min_x(), f.max_y()});
        outline.line_to({f.max_x(), f.max_y()});
        outline.line_to({f.max_x(), f.min_y()});
        outline.line_to({f.min_x(), f.min_y()});
        outline.line_to({f.min_x(), f.max_y()});
        ElementStep step;
        step.agent = i % kPaletteSize;
        step.frame = f;
        step.stroke = LaunchStroke::from(outline);
        // Frames go round-robin over the palette's agents, starting 0.05 apart within a round and
        // 0.58 later for each further round. duration is the latest step end.
        step.start = (i % kPaletteSize) * 0.05 + (i / kPaletteSize) * 0.58;
        plan.duration = std::max(plan.duration, step.start + step.travel + step.trace);
        plan.steps.push_back(std::move(step));
    }
    return plan;
}

std::vector<Rect> skeleton_layout(const Rect& body) {
    if (!has_area(body)) return {};
    const double shorter = std::min(body.width, body.height);
    // Padding and gap scale with the shorter side, capped at 24 and 16; for a 1000×600 body, pad =
    // 24 and gap = 15.
    const double pad = std::min(shorter * 0.04, 24.0);
    const Rect inner{body.x + pad, body.y + pad, body.width - 2 * pad, body.height - 2 * pad};
    const double gap = std::min(shorter * 0.025, 16.0);
    const double top = std::min(inner.height * 0.15, 64.0);
    const double side = std::min(inner.width * 0.24, 210.0);
    const double body_height = inner.height - top - gap;
    const double row_x = inner.min_x() + side + gap;
    const double row_w = inner.width - side - gap;
    const double row_h = (body_height - 3 * gap) / 4;
    // The layout is a full-width header band on top, a sidebar on the left below it, and four
    // equal rows to its right, with k = 0 the topmost row.
    std::vector<Rect> frames{{inner.min_x(), inner.max_y() - top, inner.width, top},
                             {inner.min_x(), inner.min_y(), side, body_height}};
    for (int k = 0; k < 4; ++k)
        frames.push_back({row_x, inner.min_y() + body_height - row_h - k * (gap + row_h), row_w, row_h});
    for (const Rect& f : frames) {
        // A little slack for the rounding of the sums above.
        constexpr double kEps = 1e-9;
        // If any frame is empty or leaves the body, for instance when the body is too small for
        // the padding and gaps, the whole layout is dropped.
        if (!has_area(f) || f.min_x() < body.min_x() - kEps || f.min_y() < body.min_y() - kEps ||
            f.max_x() > body.max_x() + kEps || f.max_y() > body.max_y() + kEps)
            return {};
    }
    return frames;
}

// ---- The overlay ----

namespace {
Rect local(const Rect& r, const Rect& screen) { return {r.x - screen.x, r.y - screen.y, r.width, r.height}; }

Rect header_frame(const Rect& window) {
    // The header band is the top kHeaderHeight of the window, or the whole window when the window
    // is shorter.
    const double h = std::min(window.height, kHeaderHeight);
    return {window.min_x(), window.max_y() - h, window.width, h};
}
}  // namespace

OverlayModel::OverlayModel(const LaunchGeometry& geometry, LaunchStyle style, std::string_view title, double scale,
                           GlyphSource* glyphs)
    : screen_(geometry.screen_frame),
      window_(local(geometry.window_frame, geometry.screen_frame)),
      source_{geometry.source.x - geometry.screen_frame.x, geometry.source.y - geometry.screen_frame.y},
      style_(style),
      header_(title, header_frame(window_), scale, glyphs) {
    // Every cursor begins hidden at the source point, which is stored relative to the screen like
    // the window.
    for (CursorState& c : scene_.cursors) c = {source_, 0, 1};
}

Point OverlayModel::trace_end() {
    // Computed once: the end of the fully traced outline, where the swarm gathers. It falls back
    // to the outline start if the stroke is empty.
    if (!trace_end_)
        trace_end_ = LaunchStroke::from(outline_path(window_, style_))
                         .partial_path(1)
                         .current_point()
                         .value_or(outline_start(window_, style_));
    return *trace_end_;
}

const std::array<Point, 4>& OverlayModel::stations() {
    if (!stations_) {
        std::array<Point, 4> s{};
        // Agents 1 to 4 park at the first point of their header mark, or at the window centre when
        // they have none.
        for (int a = 1; a <= 4; ++a)
            s[static_cast<std::size_t>(a - 1)] =
                header_.agent_start_point(a).value_or(Point{window_.mid_x(), window_.y + window_.height / 2});
        stations_ = s;
    }
    return *stations_;
}

void OverlayModel::draw_trace_frame(double t) {
    CursorState& lead = scene_.cursors[0];
    // The lead fades in over kLeadFadeIn and travels from the source with an eased fraction of
    // kTravel. From kOutlineStart it traces the outline over kOutlineDuration.
    lead.opacity = std::min(t / timing::kLeadFadeIn, 1.0);
    lead.scale = 1;
    if (t < timing::kOutlineStart) {
        const double p = ease_out_quint((t - timing::kLeadFadeIn) / timing::kTravel);
        const Path travel = LaunchStroke::from(travel_path(source_, outline_start(window_, style_))).partial_path(p);
        lead.position = travel.current_point().value_or(source_);
        scene_.outline = {};
    } else {
        const double q = std::min((t - timing::kOutlineStart) / timing::kOutlineDuration, 1.0);
        Path partial = LaunchStroke::from(outline_path(window_, style_)).partial_path(q);
        lead.position = partial.current_point().value_or(outline_start(window_, style_));
        if (style_ == LaunchStyle::bounding_box) {
            const Point start = outline_start(window_, style_);
            // bounding_box draws a rounded rectangle spanned from the start to the lead's
            // position, kept at least 0.01 wide and high.
            const double w = std::max(lead.position.x - start.x, 0.01);
            const double h = std::max(start.y - lead.position.y, 0.01);
            scene_.outline =
                rounded_rect_path({start.x, lead.position.y, w, h}, std::min(w / 2, 12.0), std::min(h / 2, 12.0));
            scene_.outline_width = 1.8;
        } else {
            scene_.outline = std::move(partial);
            scene_.outline_width = style_ == LaunchStyle::corners ? 2.4 : 1.8;
        }
    }
    if (scene_.departure) {
        scene_.departure->position = {lead.position.x + departure_offset_.x, lead.position.y + departure_offset_.y};
        scene_.departure->opacity = lead.opacity;
    }
    const Point b = trace_end();
    for (int i = 0; i < 4; ++i) {
        CursorState& c = scene_.cursors[static_cast<std::size_t>(i + 1)];
        // Before kSwarmStart the other cursors wait hidden at the trace end. Then they swarm
        // around it, and from kFlightStart they fly, fully shown, to their stations.
        if (t < timing::kSwarmStart) {
            c = {b, 0, 1};
        } else if (t < timing::kFlightStart) {
            const SwarmState s = swarm_position(i, b, t - timing::kSwarmStart);
            c = {s.position, s.opacity, s.scale};
        } else {
            const SwarmState s = swarm_flight(i, b, stations()[static_cast<std::size_t>(i)],
                                              (t - timing::kFlightStart) / timing::kFlightDuration);
            c = {s.position, 1, 1};
        }
    }
}

void OverlayModel::draw_header_frame(double t) {
    hide_cursors();
    // Agents drawing a mark follow its pen, and idle agents from 1 onward wait visible at their
    // stations while the phase runs. Once p reaches 1 every mark is complete, so all cursors stay
    // hidden.
    std::array<bool, kPaletteSize> busy{};
    for (const HeaderCursorState& s : header_.draw_marks(t)) {
        const auto a = static_cast<std::size_t>(s.agent);
        scene_.cursors[a].position = s.position;
        scene_.cursors[a].opacity = s.opacity;
        scene_.cursors[a].scale = 1;
        busy[a] = true;
    }
    if (t >= timing::kHeaderDrawing) return;
    for (std::size_t a = 1; a < kPaletteSize; ++a) {
        if (busy[a]) continue;
        scene_.cursors[a] = {stations()[a - 1], 1, 1};
    }
}

double OverlayModel::prepare_body(const std::optional<LaunchSketch>& sketch) {
    for (std::size_t a = 0; a < kPaletteSize; ++a) element_origins_[a] = scene_.cursors[a].position;
    const std::vector<Rect> sketched = sketch_frames(sketch);
    // The skeleton is used whenever the sketch gives no usable frame. Only a sketch's frame and
    // image are kept, for the mask.
    skeleton_ = sketched.empty();
    scene_.sketch_frame.reset();
    scene_.sketch_mask.clear();
    sketch_image_.reset();
    if (!skeleton_) {
        scene_.sketch_frame = local(sketch->global_frame, screen_);
        sketch_image_ = sketch->image;
    }
    plan_ = ElementPlan::from(skeleton_ ? skeleton_frames() : sketched);
    scene_.construction.assign(plan_->steps.size(), Path{});
    scene_.construction_agents.clear();
    for (const ElementStep& s : plan_->steps) scene_.construction_agents.push_back(s.agent);
    for (std::size_t a = 0; a < kPaletteSize; ++a) scene_.cursors[a] = {element_origins_[a], 0, 1};
    draw_element_frame(0);
    return plan_->duration;
}

std::vector<Rect> OverlayModel::sketch_frames(const std::optional<LaunchSketch>& sketch) const {
    std::vector<Rect> frames;
    if (!sketch) return frames;
    // Only sketch elements that have area and lie inside the sketch's global frame count,
    // converted to screen-local coordinates.
    for (const Rect& f : sketch->elements)
        if (has_area(f) && contains(sketch->global_frame, f)) frames.push_back(local(f, screen_));
    return frames;
}

std::vector<Rect> OverlayModel::skeleton_frames() const {
    const Rect header = header_frame(window_);
    // The skeleton fills the window below the header band. With a window no taller than the
    // header, the height is 0 and skeleton_layout returns nothing.
    return skeleton_layout({window_.x, window_.y, window_.width, std::max(header.min_y() - window_.y, 0.0)});
}

double OverlayModel::body_duration(const std::optional<LaunchSketch>& sketch) const {
    const std::vector<Rect> sketched = sketch_frames(sketch);
    return ElementPlan::from(sketched.empty() ? skeleton_frames() : sketched).duration;
}

void OverlayModel::draw_element_frame(double t) {
    if (!plan_) return;
    hide_cursors();
    std::vector<Rect> mask;
    // origins tracks where each agent's previous step ended, so a step's travel starts from the
    // end of that agent's last outline.
    std::array<Point, kPaletteSize> origins = element_origins_;
    for (std::size_t i = 0; i < plan_->steps.size(); ++i) {
        const ElementStep& step = plan_->steps[i];
        const auto a = static_cast<std::size_t>(step.agent);
        CursorState& g = scene_.cursors[a];
        const double end = step.start + step.travel + step.trace;
        const double progress = std::clamp((t - step.start - step.travel) / step.trace, 0.0, 1.0);
        const Path partial = step.stroke.partial_path(progress);
        // A construction path appears once travel ends. Completed frames join the mask, which is
        // published only when a sketch is shown.
        scene_.construction[i] = t >= step.start + step.travel ? partial : Path{};
        if (t >= end) {
            mask.push_back(step.frame);
            g.position = partial.current_point().value_or(g.position);
        } else if (t >= step.start) {
            g.opacity = 1;
            g.scale = 1;
            if (t < step.start + step.travel) {
                const Point first = step.stroke.points.front();
                g.position = lerp(origins[a], first, ease_out_quint((t - step.start) / step.travel));
            } else {
                g.position = partial.current_point().value_or(g.position);
            }
        }
        origins[a] = step.stroke.points.back();
    }
    if (scene_.sketch_frame) scene_.sketch_mask = std::move(mask);
}

void OverlayModel::add_departure(const Rect& notch_screen) {
    departure_screen_ = notch_screen;
    departure_offset_ = {screen_.x - notch_screen.x, screen_.y - notch_screen.y};
    scene_.departure = CursorState{{source_.x + departure_offset_.x, source_.y + departure_offset_.y}, 0, 1};
}

void OverlayModel::remove_departure() {
    departure_screen_.reset();
    scene_.departure.reset();
}

std::optional<Size> OverlayModel::departure_screen_size() const {
    if (!departure_screen_) return std::nullopt;
    return Size{departure_screen_->width, departure_screen_->height};
}

void OverlayModel::hide_cursors() {
    for (CursorState& c : scene_.cursors) c.opacity = 0;
}

void draw_presentation_at(OverlayModel& model, double t, const std::optional<LaunchSketch>& sketch) {
    // The phases run back to back: the trace until kTraceEnd, the header for kHeaderDrawing, then
    // the body. Each later phase first re-renders the earlier ones at their final time, so the
    // scene carries their end state.
    if (t < timing::kTraceEnd) {
        model.draw_trace_frame(t);
        return;
    }
    model.draw_trace_frame(timing::kTraceEnd);
    const double header = t - timing::kTraceEnd;
    model.draw_header_frame(std::min(header, timing::kHeaderDrawing));
    if (header < timing::kHeaderDrawing) return;
    // The body is planned on the first frame that reaches it, using the sketch given at that time.
    if (!model.plan()) model.prepare_body(sketch);
    model.draw_element_frame(std::min(header - timing::kHeaderDrawing, model.plan()->duration));
}

double presentation_length(const OverlayModel& model, const std::optional<LaunchSketch>& sketch) {
    return timing::kTraceEnd + timing::kHeaderDrawing + model.body_duration(sketch);
}

}  // namespace mireva::native::launch
