#pragma once
// The launch presentation: one process-wide controller that draws a window into view while the core
// prepares its page, then reveals the real window. Pure logic over LaunchPlatform, which owns windows,
// screens, the overlay and time; every call happens on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "placement/placement.hpp"

namespace mireva::native {

namespace timing {
inline constexpr double kLeadFadeIn = 0.12;
inline constexpr double kTravel = 0.3;
inline constexpr double kOutlineStart = 0.54;
inline constexpr double kOutlineDuration = 0.9;
inline constexpr double kSwarmStart = 1.44;
inline constexpr double kFlightStart = 2.44;
inline constexpr double kFlightDuration = 0.28;
inline constexpr double kTraceEnd = 2.72;
inline constexpr double kHeaderDrawing = 1.25;
inline constexpr double kBodyGrace = 0.45;
inline constexpr double kSettle = 0.26;
inline constexpr double kReveal = 0.34;
inline constexpr double kSketchLimit = 0.6;
inline constexpr double kTimeout = 90;
inline constexpr int kAgentCursors = 4;
inline constexpr double kFadeTick = 1.0 / 60;
}  // namespace timing

enum class LaunchStyle { perimeter, bounding_box, corners, scanline };
std::string_view launch_style_text(LaunchStyle style);

enum class LaunchBodyDecision { wait, sketch, skeleton };
LaunchBodyDecision decide_body(bool header_finished, bool ready, bool sketch_settled, bool sketch_has_elements,
                               bool grace_expired);

// smoothstep of min(elapsed / reveal, 1): the window's share of the cross-fade.
double reveal_progress(double elapsed);

struct LaunchGate {
    bool attached = false, ready = false, traced = false, revealing = false, terminal = false;
    bool attach();
    bool mark_ready();
    void mark_traced();
    bool start_revealing();
    bool complete();
    bool terminate();
};

struct LaunchGeometry {
    Rect screen_frame;
    Rect window_frame;
    Point source;
    static std::optional<LaunchGeometry> make(const Rect& screen, const Rect& visible, const Rect& window, Point start,
                                              const std::optional<Rect>& anchor_screen);
};

// An image in Cairo's ARGB32 layout: premultiplied, one native-endian 32-bit word per pixel, rows packed.
struct SketchImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

struct LaunchSketch {
    Rect global_frame;
    std::vector<Rect> elements;
    std::shared_ptr<const SketchImage> image;  // the page's edges, shown through the finished element frames
};

struct LaunchAnchor {
    Point point;
    PlacementDisplay display;
};

// The drawing over the screen while the window is being prepared.
class LaunchOverlay {
public:
    virtual ~LaunchOverlay() = default;
    virtual void start_trace() = 0;
    virtual void end_trace() = 0;
    virtual void start_header() = 0;
    virtual void end_header() = 0;
    // Starts the body drawing and answers how long it lasts, in seconds.
    virtual double start_body(const std::optional<LaunchSketch>& sketch) = 0;
    virtual void end_body() = 0;
    virtual void set_alpha(double alpha) = 0;
};

using LaunchWindow = void*;

class LaunchPlatform {
public:
    virtual ~LaunchPlatform() = default;
    virtual Scheduler& scheduler() = 0;
    // Main screen first.
    virtual std::vector<PlacementDisplay> screens() = 0;
    virtual std::optional<LaunchAnchor> launch_anchor() = 0;
    virtual bool reduce_motion() = 0;
    virtual std::uint64_t secure_random() = 0;
    virtual void log(int level, const std::string& text) = 0;

    virtual bool window_exists(LaunchWindow w) = 0;
    virtual Rect window_frame(LaunchWindow w) = 0;
    virtual bool window_resizable(LaunchWindow w) = 0;
    virtual std::optional<PlacementDisplay> window_screen(LaunchWindow w) = 0;
    virtual double window_alpha(LaunchWindow w) = 0;
    virtual void set_window_alpha(LaunchWindow w, double alpha) = 0;
    virtual bool window_ignores_mouse(LaunchWindow w) = 0;
    virtual void set_window_ignores_mouse(LaunchWindow w, bool ignore) = 0;
    virtual void set_window_frame(LaunchWindow w, const Rect& frame) = 0;
    virtual void order_front(LaunchWindow w) = 0;
    virtual void order_out(LaunchWindow w) = 0;
    virtual void activate_and_focus(LaunchWindow w) = 0;

    // notch_screen: the notch panel's screen when it is not the planned one (the lead cursor departs there).
    virtual std::unique_ptr<LaunchOverlay> make_overlay(const LaunchGeometry& geometry, LaunchStyle style,
                                                        const std::string& title,
                                                        const std::optional<Rect>& notch_screen) = 0;
    // Calls done exactly once, on the main thread, possibly before it returns.
    virtual void capture_sketch(LaunchWindow w, std::function<void(std::optional<LaunchSketch>)> done) = 0;

    virtual PlacementPlan plan_window_frame(const std::string& key, const PlacementDisplay& preferred, bool resizable,
                                            Size size) = 0;
    virtual void track_window(LaunchWindow w, const std::string& key) = 0;
    virtual void stop_tracking_window(LaunchWindow w) = 0;
};

using LaunchCallback = std::function<void(std::uint64_t token, bool ok)>;

// The begin checks on the core's arguments: a placement key of 64 lower-case hex digits, and a title of valid
// UTF-8 of at most 1024 bytes with no control or format character.
bool is_valid_launch_key(std::string_view key);
bool is_valid_launch_title(std::string_view title);

class LaunchController {
public:
    explicit LaunchController(LaunchPlatform& platform);
    ~LaunchController();
    LaunchController(const LaunchController&) = delete;
    LaunchController& operator=(const LaunchController&) = delete;

    // 0 when refused.
    std::uint64_t begin(std::string_view key, std::string_view title, std::optional<LaunchWindow> existing);
    bool attach(std::uint64_t token, LaunchWindow window);
    void finish(std::uint64_t token, LaunchCallback callback);
    void cancel(std::uint64_t token);
    void cancel_all();
    // Ends the animation of the current presentation of this token and shows its window in place (as a
    // disruption does); false when none of this token runs.
    bool show_now(std::uint64_t token);

    // Desktop notices, delivered by the platform whether or not a presentation runs.
    void screens_changed();
    void reduce_motion_changed(bool on);
    void window_closed(LaunchWindow window);

    std::uint64_t current_token() const;
    std::optional<LaunchStyle> previous_style() const { return previous_style_; }
    void set_next_token_for_test(std::uint64_t value) { next_token_ = value; }

    struct Presentation;

private:
    std::uint64_t begin_presentation(const std::string& key, const std::string& title,
                                     std::optional<LaunchWindow> existing);
    void cancel_current();

    LaunchPlatform& platform_;
    std::uint64_t next_token_ = 0;
    std::optional<LaunchStyle> previous_style_;
    std::shared_ptr<Presentation> current_;
};

}  // namespace mireva::native
