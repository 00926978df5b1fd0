#pragma once
// The launch overlay's drawing as plain geometry: paths, strokes flattened for constant-speed drawing, the
// cursor palette and arrow, the title-bar drawing with its glyph marks, and the overlay's three frame
// functions writing what is on screen at a moment into a scene value. No toolkit here: the GTK side paints the
// scene with Cairo, tests read it.
//
// Coordinates are overlay-local points: origin at the bottom-left corner of the presentation's screen, y up.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.hpp"
#include "launch/presentation.hpp"

namespace mireva::native::launch {

// ---- Cursors ----

struct Rgb {
    double r = 0, g = 0, b = 0;
};
inline constexpr int kPaletteSize = 5;  // lead, then the four agents
Rgb palette_color(int index);
Rgb palette_light_color(int index);

inline constexpr double kCursorSize = 48;
inline constexpr Point kCursorTip{11, 36};  // in the cursor's own 48 × 48 box, y up
// The arrow's outline in the cursor's own box.
const Path& cursor_arrow();

// ---- The title bar drawing ----

struct HeaderSegment {
    Point start, end;
    bool begins_contour = false, closes_contour = false;
};

struct HeaderStroke {
    std::vector<HeaderSegment> segments;
    double length = 0;
    static HeaderStroke from(const Path& path);
    Path partial_path(double fraction) const;
};

// One glyph of a laid-out title line: its outline in glyph space (origin on the baseline, y up; empty when the
// font has none), its pen position on the line and the character sequence it belongs to.
struct LaidOutGlyph {
    Path outline;
    double x = 0, y = 0, advance = 0;
    int cluster_start = -1;  // byte offset into the title; -1 when outside it
    std::string cluster;
};

// Text shaping, behind an interface so the marks do not depend on the fonts of the machine.
class GlyphSource {
public:
    virtual ~GlyphSource() = default;
    // One line of the title in the title font, ended with "…" when wider than max_width; none when it cannot
    // be truncated.
    virtual std::optional<std::vector<LaidOutGlyph>> layout(std::string_view title, double max_width) = 0;
    virtual double ascender() = 0;
    virtual double descender() = 0;  // negative below the baseline
};

inline constexpr std::size_t kMaxGlyphMarks = 160;
inline constexpr double kHeaderHeight = 28;

struct HeaderMark {
    std::string name;
    Path path;  // header-local
    HeaderStroke stroke;
    double start = 0, end = 0;
    int agent = 0;
    double line_width = 1;
    bool fills_when_complete = false;
    std::optional<Rect> fallback_box;  // a character without an outline, drawn as this box
    std::string fallback_text;
};

// What a mark shows at the moment last drawn.
struct HeaderMarkState {
    bool stroked = false, filled = false;
    Path path;
};

struct HeaderCursorState {
    int agent = 0;
    Point position;  // in the coordinates of the header's parent
    double opacity = 1;
};

class HeaderDrawing {
public:
    HeaderDrawing(std::string_view title, const Rect& frame, double scale, GlyphSource* glyphs);
    const Rect& frame() const { return frame_; }
    bool valid() const { return valid_; }
    const std::vector<HeaderMark>& marks() const { return marks_; }
    const std::vector<HeaderMarkState>& states() const { return states_; }
    std::vector<HeaderCursorState> draw_marks(double elapsed);
    std::optional<Point> agent_start_point(int agent) const;

private:
    void add_glyph_marks(std::string_view title, double scale, GlyphSource& glyphs);
    Rect frame_;
    bool valid_ = false;
    std::vector<HeaderMark> marks_;
    std::vector<HeaderMarkState> states_;
};

// ---- The overlay's paths ----

struct LaunchStroke {
    std::vector<Point> points;
    std::vector<double> distances;
    static LaunchStroke from(const Path& path);
    Path partial_path(double fraction) const;
};

double ease_out_quint(double x);
double outline_radius(const Rect& w);
Path perimeter_path(const Rect& w);
Point outline_start(const Rect& w, LaunchStyle style);
Path outline_path(const Rect& w, LaunchStyle style);
Path travel_path(Point from, Point to);

struct SwarmState {
    Point position;
    double scale = 1, opacity = 1;
};
SwarmState swarm_position(int index, Point center, double t);
SwarmState swarm_flight(int index, Point center, Point station, double f);

struct ElementStep {
    int agent = 0;
    Rect frame;
    LaunchStroke stroke;
    double start = 0, travel = 0.12, trace = 0.46;
};
struct ElementPlan {
    std::vector<ElementStep> steps;
    double duration = 0;
    static ElementPlan from(const std::vector<Rect>& frames);
};
inline constexpr std::size_t kMaxElementSteps = 8;

std::vector<Rect> skeleton_layout(const Rect& body);

// ---- The scene ----

struct CursorState {
    Point position;  // of the arrow's tip
    double opacity = 0, scale = 1;
};

struct OverlayScene {
    std::array<CursorState, kPaletteSize> cursors;
    Path outline;
    double outline_width = 1.8;
    std::vector<Path> construction;  // per body step, coloured by its agent
    std::vector<int> construction_agents;
    // The page sketch: where its image stands and the finished element rectangles through which it shows.
    std::optional<Rect> sketch_frame;
    std::vector<Rect> sketch_mask;
    // The lead cursor's twin on the notch panel's screen, in that screen's coordinates.
    std::optional<CursorState> departure;
};

// The drawing of one presentation. Stateful like the layers it stands for: each frame function changes only
// what it draws, the rest keeps its last state.
class OverlayModel {
public:
    OverlayModel(const LaunchGeometry& geometry, LaunchStyle style, std::string_view title, double scale,
                 GlyphSource* glyphs);
    OverlayModel(const OverlayModel&) = delete;
    OverlayModel& operator=(const OverlayModel&) = delete;

    void draw_trace_frame(double t);
    void draw_header_frame(double t);
    // The body plan's duration in seconds; the sketch's frames are in desktop coordinates.
    double prepare_body(const std::optional<LaunchSketch>& sketch);
    void draw_element_frame(double t);
    void hide_cursors();
    // A second lead cursor on the notch panel's screen (desktop coordinates) during the opening trace.
    void add_departure(const Rect& notch_screen);
    void remove_departure();
    std::optional<Size> departure_screen_size() const;
    // How long the body would take with this sketch (or the skeleton), without drawing it.
    double body_duration(const std::optional<LaunchSketch>& sketch) const;

    const OverlayScene& scene() const { return scene_; }
    const HeaderDrawing& header() const { return header_; }
    const std::optional<ElementPlan>& plan() const { return plan_; }
    bool skeleton_drawing() const { return skeleton_; }
    LaunchStyle style() const { return style_; }
    const Rect& local_window() const { return window_; }
    Point local_source() const { return source_; }
    Size screen_size() const { return {screen_.width, screen_.height}; }
    const std::shared_ptr<const SketchImage>& sketch_image() const { return sketch_image_; }
    Point trace_end();
    const std::array<Point, 4>& stations();

private:
    std::vector<Rect> sketch_frames(const std::optional<LaunchSketch>& sketch) const;
    std::vector<Rect> skeleton_frames() const;
    Rect screen_;
    Rect window_;
    Point source_;
    LaunchStyle style_;
    HeaderDrawing header_;
    OverlayScene scene_;
    std::optional<Point> trace_end_;
    std::optional<std::array<Point, 4>> stations_;
    std::optional<ElementPlan> plan_;
    bool skeleton_ = false;
    std::array<Point, kPaletteSize> element_origins_{};
    std::shared_ptr<const SketchImage> sketch_image_;
    std::optional<Rect> departure_screen_;
    Point departure_offset_;
};

// The whole animation on one clock for tools and benchmarks: trace, then title bar, then body (from the sketch
// when given, else the skeleton), each phase at its own clock as the presentation runs them.
void draw_presentation_at(OverlayModel& model, double t, const std::optional<LaunchSketch>& sketch = std::nullopt);
double presentation_length(const OverlayModel& model, const std::optional<LaunchSketch>& sketch = std::nullopt);

}  // namespace mireva::native::launch
