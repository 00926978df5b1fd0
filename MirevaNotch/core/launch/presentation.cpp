/*
 * Runs one launch presentation at a time. The controller checks the key and title, plans the
 * window's frame and geometry, and makes a Presentation that owns the overlay, the gate, the
 * scheduled steps and the caller's callback. Scheduled steps hold only weak pointers, so they
 * never run after the presentation is gone or terminal. advance() moves things forward: after the
 * trace it starts the title bar, then the body once decide_body allows it, and once attached,
 * ready and traced it starts the fade-in. A disruption either cancels (window closed) or shows the
 * window without animation; complete() and cancel() both finish in end().
 */
#include "launch/presentation.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace mireva::native {

// The final return covers a value outside the four enumerators, which the switch does not handle.
std::string_view launch_style_text(LaunchStyle style) {
    switch (style) {
        case LaunchStyle::perimeter: return "perimeter";
        case LaunchStyle::bounding_box: return "bounding-box";
        case LaunchStyle::corners: return "corners";
        case LaunchStyle::scanline: return "scanline";
    }
    return "perimeter";
}

// Checked in order: nothing starts before the title bar is done. An app that is not ready gets the
// skeleton only after the grace period. A ready app gets the sketch when it has elements, else the
// skeleton once the capture is settled.
LaunchBodyDecision decide_body(bool header_finished, bool ready, bool sketch_settled, bool sketch_has_elements,
                               bool grace_expired) {
    if (!header_finished) return LaunchBodyDecision::wait;
    if (!ready) return grace_expired ? LaunchBodyDecision::skeleton : LaunchBodyDecision::wait;
    if (sketch_has_elements) return LaunchBodyDecision::sketch;
    return sketch_settled ? LaunchBodyDecision::skeleton : LaunchBodyDecision::wait;
}

// Smoothstep on the clamped fraction: at a quarter of kReveal, p = 0.25 gives 0.0625 × 2.5 =
// 0.15625, at half it gives 0.5, and 1 and beyond stays at 1.
double reveal_progress(double elapsed) {
    const double p = std::clamp(elapsed / timing::kReveal, 0.0, 1.0);
    return p * p * (3 - 2 * p);
}

// Each gate transition returns true only the first time it happens and never once terminal; the
// assignment expression yields the new true value.
bool LaunchGate::attach() {
    if (terminal || attached) return false;
    return attached = true;
}
bool LaunchGate::mark_ready() {
    if (terminal || ready) return false;
    return ready = true;
}
// Returns nothing because marking traced twice is harmless and no caller branches on it.
void LaunchGate::mark_traced() {
    if (!terminal) traced = true;
}
// Revealing needs all three of attached, ready and traced, so whichever of them arrives last lets
// the fade begin.
bool LaunchGate::start_revealing() {
    if (terminal || revealing || !attached || !ready || !traced) return false;
    return revealing = true;
}
bool LaunchGate::complete() {
    if (terminal || !revealing) return false;
    return terminal = true;
}
bool LaunchGate::terminate() {
    if (terminal) return false;
    return terminal = true;
}

namespace {

// Edges are inclusive, so a start point lying exactly on the anchor screen's border counts as
// inside it.
bool point_in(const Rect& r, Point p) {
    return p.x >= r.min_x() && p.x <= r.max_x() && p.y >= r.min_y() && p.y <= r.max_y();
}

}  // namespace

// Rejects an empty screen or visible frame, a non-finite start, screens with no usable overlap and
// a window not wholly inside the usable area. A start outside the anchor screen is clamped onto
// the screen: (-50, 300) on a screen spanning x 0…1440 becomes (0, 300).
std::optional<LaunchGeometry> LaunchGeometry::make(const Rect& screen, const Rect& visible, const Rect& window,
                                                   Point start, const std::optional<Rect>& anchor_screen) {
    if (!has_area(screen) || !has_area(visible) || !is_finite(start)) return std::nullopt;
    const auto usable = intersection(screen, visible);
    if (!usable) return std::nullopt;
    if (!has_area(window) || !contains(*usable, window)) return std::nullopt;
    Point source = start;
    if (!anchor_screen || !point_in(*anchor_screen, start)) {
        source.x = std::clamp(start.x, screen.min_x(), screen.max_x());
        source.y = std::clamp(start.y, screen.min_y(), screen.max_y());
    }
    return LaunchGeometry{screen, window, source};
}

// Exactly 64 lowercase hexadecimal characters; uppercase letters are rejected.
bool is_valid_launch_key(std::string_view key) {
    return key.size() == 64 &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Allows at most 1024 bytes of valid UTF-8 with no control or format characters, so a newline or
// tab fails.
bool is_valid_launch_title(std::string_view title) {
    if (title.size() > 1024 || !g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr)) return false;
    for (const char* p = title.data(); p < title.data() + title.size(); p = g_utf8_next_char(p)) {
        const GUnicodeType type = g_unichar_type(g_utf8_get_char(p));
        if (type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT) return false;
    }
    return true;
}

// ---- One presentation ----

enum class LaunchDisruption { window_moved, screens_changed, window_closed };

// Shared so that scheduled tasks and capture replies can hold weak references; the controller's
// current_ keeps it alive.
struct LaunchController::Presentation : std::enable_shared_from_this<Presentation> {
    LaunchPlatform& platform;
    std::uint64_t token;
    LaunchGeometry geometry;
    std::unique_ptr<LaunchOverlay> overlay;
    LaunchGate gate;
    bool reduced_motion;
    std::string placement_key;
    std::optional<LaunchWindow> window;
    double original_alpha = 1.0;
    bool original_ignores_mouse = false;
    LaunchCallback callback;
    // Every task from schedule(), owned here and dropped together in end().
    std::vector<std::unique_ptr<ScheduledTask>> work;
    std::unique_ptr<ScheduledTask> fade_timer;
    double fade_start = 0;
    bool sketch_requested = false, sketch_settled = false;
    bool header_started = false, header_finished = false, body_grace_expired = false;
    bool element_started = false, element_finished = false;
    std::optional<LaunchSketch> pending_sketch;
    // Set by the controller to clear its current_ when this presentation ends.
    std::function<void(std::uint64_t)> did_terminate;

    // Reduced motion has no opening trace, so the gate starts out already traced.
    Presentation(LaunchPlatform& p, std::uint64_t t, LaunchGeometry g, bool reduced, std::string key)
        : platform(p), token(t), geometry(g), reduced_motion(reduced), placement_key(std::move(key)) {
        gate.traced = reduced;
    }

    // A task whose presentation is gone or terminal does nothing when it fires.
    void schedule(double delay, void (Presentation::*step)()) {
        std::weak_ptr<Presentation> weak = weak_from_this();
        work.push_back(platform.scheduler().schedule(std::chrono::duration<double>(delay), [weak, step] {
            if (auto self = weak.lock(); self && !self->gate.terminal) ((*self).*step)();
        }));
    }

    // False while no window is attached; true when the window has vanished or its frame no longer
    // matches the planned one.
    bool window_off_plan() {
        return window && (!platform.window_exists(*window) ||
                          !frames_match(platform.window_frame(*window), geometry.window_frame));
    }

    void trace_end() {
        gate.mark_traced();
        if (overlay) overlay->end_trace();
        advance();
    }

    // reveal_in_place can switch to reduced motion while this step is pending, so it must then do
    // nothing. The grace timer starts only now, counting from the end of the title bar.
    void header_end() {
        if (reduced_motion) return;
        if (overlay) overlay->end_header();
        header_finished = true;
        advance();
        schedule(timing::kBodyGrace, &Presentation::grace_end);
    }

    void grace_end() {
        body_grace_expired = true;
        advance();
    }

    // Caps the wait for the capture: if no reply came in time, the body is chosen as if there were
    // no sketch.
    void sketch_limit() {
        if (sketch_settled) return;
        sketch_settled = true;
        advance();
    }

    // The window is checked before the body's last frame. The settle pause then passes before
    // element_finished lets the reveal begin.
    void element_end() {
        if (reduced_motion) return;
        if (window_off_plan()) {
            disrupt(LaunchDisruption::window_moved);
            return;
        }
        if (overlay) overlay->end_body();
        schedule(timing::kSettle, &Presentation::settle_end);
    }

    void settle_end() {
        element_finished = true;
        advance();
    }

    // Scheduled once at the start of every presentation, so any stage still unfinished at kTimeout
    // is cancelled.
    void timeout() {
        platform.log(1, "Launch " + std::to_string(token) + " timed out");
        cancel();
    }

    // Called from both attach and finish; it proceeds only once, after the app is ready and a
    // window is attached.
    void request_sketch() {
        if (reduced_motion || gate.terminal || element_started || !gate.ready || !window || sketch_requested ||
            !platform.window_exists(*window)) {
            return;
        }
        sketch_requested = true;
        schedule(timing::kSketchLimit, &Presentation::sketch_limit);
        std::weak_ptr<Presentation> weak = weak_from_this();
        platform.capture_sketch(*window, [weak](std::optional<LaunchSketch> sketch) {
            auto self = weak.lock();
            // The state may have changed while capturing, so the same conditions are checked again
            // before using the reply.
            if (!self || self->gate.terminal || self->reduced_motion || self->element_started) return;
            self->sketch_settled = true;
            // A sketch reaching outside the planned window is dropped, but the capture still
            // counts as settled, which leads to the skeleton.
            if (sketch && contains(self->geometry.window_frame, sketch->global_frame))
                self->pending_sketch = std::move(sketch);
            self->advance();
        });
    }

    // The one place that moves the presentation forward; safe to call repeatedly, since every
    // start is guarded by its own flag.
    void advance() {
        if (gate.terminal || gate.revealing) return;
        if (!reduced_motion && gate.traced) {
            if (!header_started) {
                header_started = true;
                if (overlay) overlay->start_header();
                schedule(timing::kHeaderDrawing, &Presentation::header_end);
            }
            if (!element_started) {
                const bool has_elements = pending_sketch && !pending_sketch->elements.empty();
                const auto decision =
                    decide_body(header_finished, gate.ready, sketch_settled, has_elements, body_grace_expired);
                if (decision != LaunchBodyDecision::wait) start_element_drawing(decision == LaunchBodyDecision::sketch);
            }
        }
        // Under full motion the window must still be where planned, and the reveal waits for the
        // body to finish. Under reduced motion the reveal completes at once.
        if (gate.attached && gate.ready && gate.traced && window) {
            if (!reduced_motion) {
                if (window_off_plan()) {
                    disrupt(LaunchDisruption::window_moved);
                    return;
                }
                if (element_finished) begin_reveal();
                return;
            }
            if (gate.start_revealing()) complete();
        }
    }

    // Without an overlay the duration is 0, so element_end follows on the next scheduler turn.
    void start_element_drawing(bool use_sketch) {
        element_started = true;
        std::optional<LaunchSketch> sketch;
        if (use_sketch) sketch = std::move(pending_sketch);
        pending_sketch.reset();
        const double duration = overlay ? overlay->start_body(sketch) : 0;
        schedule(duration, &Presentation::element_end);
    }

    // Records the fade's starting time, which the ticks measure elapsed time against.
    void begin_reveal() {
        if (!window || gate.terminal) return;
        if (window_off_plan()) {
            disrupt(LaunchDisruption::window_moved);
            return;
        }
        if (!gate.start_revealing()) return;
        fade_start = platform.scheduler().now();
        fade_tick_later();
    }

    void fade_tick_later() {
        std::weak_ptr<Presentation> weak = weak_from_this();
        fade_timer = platform.scheduler().schedule(std::chrono::duration<double>(timing::kFadeTick), [weak] {
            if (auto self = weak.lock(); self && !self->gate.terminal) self->fade_tick();
        });
    }

    // Each tick sets the window to d × its original alpha and the overlay to 1 − d, so they
    // cross-fade. At elapsed ≥ kReveal, complete() restores full alpha.
    void fade_tick() {
        fade_timer.reset();
        if (!window || window_off_plan()) {
            disrupt(LaunchDisruption::window_moved);
            return;
        }
        const double elapsed = platform.scheduler().now() - fade_start;
        const double d = reveal_progress(elapsed);
        platform.set_window_alpha(*window, d * original_alpha);
        if (overlay) overlay->set_alpha(1 - d);
        if (elapsed >= timing::kReveal) {
            complete();
            return;
        }
        fade_tick_later();
    }

    // Restores the window's saved alpha and mouse handling, hands it to placement tracking when
    // there is a key, and focuses it.
    void complete() {
        if (!gate.complete()) return;
        const LaunchWindow w = *window;
        platform.set_window_alpha(w, original_alpha);
        platform.set_window_ignores_mouse(w, original_ignores_mouse);
        if (!placement_key.empty()) platform.track_window(w, placement_key);
        platform.activate_and_focus(w);
        end(true);
    }

    // The window's properties are restored only if it still exists, after ordering it out.
    void cancel() {
        if (!gate.terminate()) return;
        if (window && platform.window_exists(*window)) {
            platform.order_out(*window);
            platform.set_window_alpha(*window, original_alpha);
            platform.set_window_ignores_mouse(*window, original_ignores_mouse);
        }
        end(false);
    }

    // The callback is moved out and cleared before being called, so it runs exactly once even if
    // it starts another launch.
    void end(bool ok) {
        work.clear();
        fade_timer.reset();
        overlay.reset();
        pending_sketch.reset();
        window.reset();
        LaunchCallback cb = std::move(callback);
        callback = nullptr;
        // Keep this presentation alive while the callback runs: it may begin the next one.
        auto keep = shared_from_this();
        if (did_terminate) did_terminate(token);
        if (cb) cb(token, ok);
    }

    // The texts follow the enum's order. Only a closed window cancels; a moved window or changed
    // displays show it without animation.
    void disrupt(LaunchDisruption what) {
        if (gate.terminal) return;
        static constexpr std::array<const char*, 3> kTexts{"the system moved the window", "the displays changed",
                                                           "the window closed"};
        const bool cancels = what == LaunchDisruption::window_closed;
        platform.log(0, "Launch " + std::to_string(token) + ": " + kTexts[static_cast<std::size_t>(what)] + "; " +
                            (cancels ? "canceling" : "showing it without the animation"));
        if (cancels) {
            cancel();
        } else {
            reveal_in_place();
        }
    }

    // Drops the overlay and any sketch and marks everything traced and settled. A fade already
    // running completes at once; otherwise advance() completes as soon as attached and ready.
    void reveal_in_place() {
        if (gate.terminal) return;
        reduced_motion = true;
        overlay.reset();
        pending_sketch.reset();
        sketch_settled = true;
        gate.mark_traced();
        if (gate.revealing) {
            complete();
        } else {
            advance();
        }
    }
};

// ---- The controller ----

LaunchController::LaunchController(LaunchPlatform& platform) : platform_(platform) {}

// Cancelling here ends the presentation before the did_terminate hook can reach a destroyed
// controller.
LaunchController::~LaunchController() { cancel_all(); }

// 0 means no presentation; begin returns 0 on failure too, since tokens never take that value.
std::uint64_t LaunchController::current_token() const { return current_ ? current_->token : 0; }

void LaunchController::cancel_current() {
    // current_ is cleared before cancel() runs, so the did_terminate hook finds nothing left to
    // reset.
    if (auto p = std::exchange(current_, nullptr)) p->cancel();
}

std::uint64_t LaunchController::begin(std::string_view key, std::string_view title,
                                      std::optional<LaunchWindow> existing) {
    if (!is_valid_launch_key(key) || !is_valid_launch_title(title)) return 0;
    return begin_presentation(std::string(key), std::string(title), existing);
}

// The display is the anchor's display, else the existing window's screen, else the first screen.
// The start is the anchor point, else 12 points below the screen's top centre.
std::uint64_t LaunchController::begin_presentation(const std::string& key, const std::string& title,
                                                   std::optional<LaunchWindow> existing) {
    cancel_current();
    if (existing) platform_.stop_tracking_window(*existing);
    const auto anchor = platform_.launch_anchor();
    const auto screens = platform_.screens();
    std::optional<PlacementDisplay> preferred;
    if (anchor) {
        preferred = anchor->display;
    } else if (existing) {
        preferred = platform_.window_screen(*existing);
    }
    if (!preferred && !screens.empty()) preferred = screens.front();
    if (!preferred) return 0;

    // An existing window keeps its size and resizability; a new one takes the default size and is
    // resizable.
    Size size = kDefaultWindowSize;
    bool resizable = true;
    if (existing) {
        const Rect frame = platform_.window_frame(*existing);
        size = {frame.width, frame.height};
        resizable = platform_.window_resizable(*existing);
    }
    const PlacementPlan plan = platform_.plan_window_frame(key, *preferred, resizable, size);
    const Rect& screen = plan.display.frame;
    const Point start = anchor ? anchor->point : Point{screen.mid_x(), screen.max_y() - 12};
    const auto geometry = LaunchGeometry::make(screen, plan.display.visible_frame, plan.frame, start,
                                               anchor ? std::optional<Rect>(anchor->display.frame) : std::nullopt);
    if (!geometry) return 0;
    // With neither an existing window nor a panel anchor, the launch always uses reduced motion.
    const bool reduced = (existing || anchor) ? platform_.reduce_motion() : true;
    cancel_current();

    // Tokens skip 0 and wrap at the maximum back to 1; after 5 comes 6.
    const std::uint64_t token = (next_token_ == 0 || next_token_ == UINT64_MAX) ? 1 : next_token_ + 1;
    next_token_ = token;
    // The previous style is excluded, so two launches in a row never share a style.
    std::vector<LaunchStyle> styles;
    for (auto s : {LaunchStyle::perimeter, LaunchStyle::bounding_box, LaunchStyle::corners, LaunchStyle::scanline}) {
        if (s != previous_style_) styles.push_back(s);
    }
    const LaunchStyle style = styles[platform_.secure_random() % styles.size()];
    previous_style_ = style;

    auto p = std::make_shared<Presentation>(platform_, token, *geometry, reduced, key);
    p->did_terminate = [this](std::uint64_t t) {
        if (current_ && current_->token == t) current_.reset();
    };
    std::optional<Rect> notch_screen;
    // A departure screen is passed only when the panel's anchor sits on a different display from
    // the window.
    if (anchor && anchor->display.frame != screen) notch_screen = anchor->display.frame;
    if (!reduced) p->overlay = platform_.make_overlay(*geometry, style, title, notch_screen);
    current_ = p;
    // The trace starts at once; under reduced motion no trace_end is scheduled, since the gate is
    // already traced.
    if (p->overlay) p->overlay->start_trace();
    if (!reduced) p->schedule(timing::kTraceEnd, &Presentation::trace_end);
    p->schedule(timing::kTimeout, &Presentation::timeout);
    return token;
}

// Saves the window's alpha and mouse handling, then hides it, makes it ignore the mouse and moves
// it to the planned frame. If the platform moved it anyway, the window is shown without animation.
bool LaunchController::attach(std::uint64_t token, LaunchWindow window) {
    auto p = current_;
    if (!p || p->token != token || !p->gate.attach()) return false;
    p->window = window;
    p->original_alpha = platform_.window_alpha(window);
    p->original_ignores_mouse = platform_.window_ignores_mouse(window);
    platform_.set_window_alpha(window, 0);
    platform_.set_window_ignores_mouse(window, true);
    platform_.set_window_frame(window, p->geometry.window_frame);
    platform_.order_front(window);
    if (!p->window_off_plan()) {
        p->request_sketch();
        p->advance();
    } else {
        p->disrupt(LaunchDisruption::window_moved);
    }
    return true;
}

// A wrong token answers false at once. A repeated finish for the current token is ignored, and its
// callback is never called.
void LaunchController::finish(std::uint64_t token, LaunchCallback callback) {
    auto p = current_;
    if (!p || p->token != token) {
        if (callback) callback(token, false);
        return;
    }
    if (!p->gate.mark_ready()) return;
    p->callback = std::move(callback);
    p->request_sketch();
    p->advance();
}

void LaunchController::cancel(std::uint64_t token) {
    if (current_ && current_->token == token) {
        auto p = current_;
        p->cancel();
    }
}

void LaunchController::cancel_all() { cancel_current(); }

bool LaunchController::show_now(std::uint64_t token) {
    auto p = current_;
    if (!p || p->token != token || p->gate.terminal) return false;
    platform_.log(0, "Launch " + std::to_string(token) +
                         ": still drawing after the wait for it; showing it without the animation");
    p->reveal_in_place();
    return true;
}

void LaunchController::screens_changed() {
    if (auto p = current_) p->disrupt(LaunchDisruption::screens_changed);
}

// Only turning reduced motion on changes a running presentation; turning it off leaves it as it
// is.
void LaunchController::reduce_motion_changed(bool on) {
    if (auto p = current_; p && on) p->reveal_in_place();
}

// Only a close of the attached window counts; any other window is ignored.
void LaunchController::window_closed(LaunchWindow window) {
    if (auto p = current_; p && p->window && *p->window == window) p->disrupt(LaunchDisruption::window_closed);
}

}  // namespace mireva::native
