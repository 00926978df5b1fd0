// The launch presentation's timeline in virtual time over a fake desktop: phases, gate, disruptions, tokens,
// styles and the completion callback.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>

#include "geometry_print.hpp"
#include "launch/presentation.hpp"
#include "native/virtual_scheduler.hpp"

namespace mireva::native {
namespace {

using test::VirtualScheduler;

// A 64-character key, the length begin accepts.
const std::string kKey(64, 'a');
// The only screen by default; its visible area is 25 shorter than its frame.
const PlacementDisplay kScreen{"display-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1055}};
// The frame every plan returns unless a test changes it; it lies inside kScreen's visible area
// (410 + 1100 ≤ 1920, 134 + 788 ≤ 1055).
const Rect kPlanned{410, 134, 1100, 788};

// Window state changed by FakePlatform's calls; each LaunchWindow given to the controller is a
// pointer to one of these.
struct FakeWin {
    Rect frame{0, 0, 800, 600};
    double alpha = 1;
    bool ignores_mouse = false, front = false, ordered_out = false, focused = false, exists = true;
    bool resizable = true;
    // A window manager that places the window somewhere else than asked.
    std::optional<Rect> wm_override;
};

// log holds platform log lines; overlay holds overlay phase names in the order they happened.
struct Events {
    std::vector<std::string> log;
    std::vector<std::string> overlay;
};

// Writes each phase into events.overlay, with "made" in the constructor and "torn down" in the
// destructor, so a test can see when the controller destroys it.
struct FakeOverlay final : LaunchOverlay {
    Events& events;
    double body_duration;
    double alpha = 1;
    FakeOverlay(Events& e, double d) : events(e), body_duration(d) { events.overlay.push_back("made"); }
    ~FakeOverlay() override { events.overlay.push_back("torn down"); }
    void start_trace() override { events.overlay.push_back("trace"); }
    void end_trace() override { events.overlay.push_back("trace end"); }
    void start_header() override { events.overlay.push_back("header"); }
    void end_header() override { events.overlay.push_back("header end"); }
    // Records whether a sketch arrived, and returns the configured duration, which sets when the
    // body ends (3.97 + 1.16 = 5.13 in the timeline test).
    double start_body(const std::optional<LaunchSketch>& sketch) override {
        events.overlay.push_back(sketch ? "body sketch" : "body skeleton");
        return body_duration;
    }
    void end_body() override { events.overlay.push_back("body end"); }
    void set_alpha(double a) override { alpha = a; }
};

// none_now answers at once with no sketch, elements_later answers 0.1 s later with one element,
// and never leaves the request unanswered.
enum class SketchAnswer { none_now, elements_later, never };

struct FakePlatform final : LaunchPlatform {
    VirtualScheduler clock;
    // Replaced at each elements_later request.
    std::unique_ptr<ScheduledTask> sketch_task;  // the sketch that answers later
    Events events;
    std::vector<PlacementDisplay> screen_list{kScreen};
    // The default anchor is near the bottom centre of kScreen.
    std::optional<LaunchAnchor> anchor = LaunchAnchor{{960, 1070}, kScreen};
    bool reduce = false;
    // Queued values are handed out first; once the queue is empty, default_random is returned.
    std::deque<std::uint64_t> randoms;
    std::uint64_t default_random = 0;
    SketchAnswer sketch = SketchAnswer::none_now;
    double body_duration = 1.16;
    Rect plan = kPlanned;
    std::optional<PlacementDisplay> plan_display;    // a remembered frame on another screen than the preferred one
    std::vector<std::optional<Rect>> notch_screens;  // as each overlay was made
    std::vector<std::string> tracked, stopped;

    Scheduler& scheduler() override { return clock; }
    std::vector<PlacementDisplay> screens() override { return screen_list; }
    std::optional<LaunchAnchor> launch_anchor() override { return anchor; }
    bool reduce_motion() override { return reduce; }
    // Drains randoms front to back, so a test controls the exact sequence.
    std::uint64_t secure_random() override {
        if (randoms.empty()) return default_random;
        const auto r = randoms.front();
        randoms.pop_front();
        return r;
    }
    // Level 0 is logged as plain text; any other level gets an "error: " prefix.
    void log(int level, const std::string& text) override { events.log.push_back((level ? "error: " : "") + text); }
    // Casts the opaque handle back, so every window passed to the controller must really be a
    // FakeWin.
    static FakeWin& w(LaunchWindow x) { return *static_cast<FakeWin*>(x); }
    bool window_exists(LaunchWindow x) override { return w(x).exists; }
    Rect window_frame(LaunchWindow x) override { return w(x).frame; }
    bool window_resizable(LaunchWindow x) override { return w(x).resizable; }
    // Every window is reported on kScreen.
    std::optional<PlacementDisplay> window_screen(LaunchWindow) override { return kScreen; }
    double window_alpha(LaunchWindow x) override { return w(x).alpha; }
    void set_window_alpha(LaunchWindow x, double a) override { w(x).alpha = a; }
    bool window_ignores_mouse(LaunchWindow x) override { return w(x).ignores_mouse; }
    void set_window_ignores_mouse(LaunchWindow x, bool i) override { w(x).ignores_mouse = i; }
    // A set wm_override wins over the requested frame, as a window manager placing it elsewhere
    // would.
    void set_window_frame(LaunchWindow x, const Rect& f) override { w(x).frame = w(x).wm_override.value_or(f); }
    void order_front(LaunchWindow x) override { w(x).front = true; }
    void order_out(LaunchWindow x) override {
        w(x).front = false;
        w(x).ordered_out = true;
    }
    void activate_and_focus(LaunchWindow x) override { w(x).focused = true; }
    std::unique_ptr<LaunchOverlay> make_overlay(const LaunchGeometry&, LaunchStyle, const std::string&,
                                                const std::optional<Rect>& notch_screen) override {
        // Recorded for every overlay made, so tests can see which notch screen it was given.
        notch_screens.push_back(notch_screen);
        return std::make_unique<FakeOverlay>(events, body_duration);
    }
    void capture_sketch(LaunchWindow, std::function<void(std::optional<LaunchSketch>)> done) override {
        switch (sketch) {
            case SketchAnswer::none_now: done(std::nullopt); break;
            case SketchAnswer::elements_later:
                // The answer comes 0.1 s later in virtual time; done is captured by copy so it
                // outlives this call.
                sketch_task = clock.schedule(std::chrono::duration<double>(0.1), [done] {
                    // A sketch with a frame and one element rect.
                    done(LaunchSketch{{500, 200, 100, 100}, {{500, 200, 50, 20}}, nullptr});
                });
                break;
            case SketchAnswer::never: break;
        }
    }
    PlacementPlan plan_window_frame(const std::string&, const PlacementDisplay& preferred, bool, Size) override {
        // Plans on plan_display when it is set, otherwise on the preferred display, always with
        // plan as the frame.
        return {plan_display.value_or(preferred), plan};
    }
    void track_window(LaunchWindow, const std::string& key) override { tracked.push_back(key); }
    void stop_tracking_window(LaunchWindow) override { stopped.push_back("stop"); }
};

// The sentinel values 99 and -1 show that the callback has not run yet.
struct Outcome {
    std::uint64_t token = 0;
    int calls = 0;
    bool ok = false;
    double at = -1;
    std::uint64_t current_during_callback = 99;
};

struct LaunchFixture : ::testing::Test {
    // The window is declared before the controller so that it outlives it: the controller's destructor cancels
    // what it still presents, and touches the window to do so.
    FakePlatform platform;
    FakeWin window;
    LaunchController controller{platform};

    // out is captured by reference, so it must outlive every presentation that holds this
    // callback.
    LaunchCallback recorder(Outcome& out) {
        return [this, &out](std::uint64_t token, bool ok) {
            out.token = token;
            out.ok = ok;
            out.at = platform.clock.now();
            ++out.calls;
            // Reading current_token inside the callback shows whether the controller cleared the
            // presentation before calling back.
            out.current_during_callback = controller.current_token();
        };
    }
    // A new window's presentation with the window attached and the page ready.
    std::uint64_t presented(Outcome& out) {
        const auto token = controller.begin(kKey, "A", std::nullopt);
        controller.attach(token, &window);
        controller.finish(token, recorder(out));
        return token;
    }
};

TEST_F(LaunchFixture, AnimatedTimelineHitsEveryPhaseBoundary) {
    Outcome out;
    const auto token = controller.begin(kKey, "Notes", std::nullopt);
    // The first token from a fresh controller is 1.
    ASSERT_EQ(token, 1u);
    ASSERT_TRUE(controller.attach(token, &window));
    // Attaching hides the window, makes it ignore the mouse and moves it to the planned frame.
    EXPECT_EQ(window.alpha, 0);
    EXPECT_TRUE(window.ignores_mouse);
    EXPECT_EQ(window.frame, kPlanned);
    controller.finish(token, recorder(out));

    struct Step {
        double at;
        std::vector<std::string> overlay;
    };
    // Trace 2.72, title bar 1.25, body 1.16, settle 0.26, reveal 0.34.
    const std::vector<Step> steps = {
        {2.7199, {"made", "trace"}},
        {2.7201, {"made", "trace", "trace end", "header"}},
        {3.9699, {"made", "trace", "trace end", "header"}},
        {3.9701, {"made", "trace", "trace end", "header", "header end", "body skeleton"}},
        {5.1301, {"made", "trace", "trace end", "header", "header end", "body skeleton", "body end"}},
    };
    // Each check runs just before and just after a boundary, 0.0001 s either side.
    for (const auto& s : steps) {
        platform.clock.run_until(s.at);
        EXPECT_EQ(platform.events.overlay, s.overlay) << "at " << s.at;
    }
    // Just before the settle ends at 5.13 + 0.26 = 5.39.
    platform.clock.run_until(5.3899);
    EXPECT_EQ(window.alpha, 0) << "the reveal starts only after the settle";
    // Halfway through the 0.34 s reveal, where smoothstep is 0.5.
    platform.clock.run_until(5.39 + 0.17 + 1e-6);
    EXPECT_NEAR(window.alpha, 0.5, 0.1) << "halfway through the smoothstep";
    EXPECT_EQ(out.calls, 0);
    platform.clock.run_until(5.75);
    EXPECT_EQ(out.calls, 1);
    EXPECT_TRUE(out.ok);
    // The tolerance is one 1/60 s step.
    EXPECT_NEAR(out.at, 5.73, 1.0 / 60 + 1e-9);
    EXPECT_EQ(out.current_during_callback, 0u) << "the callback runs after the presentation left current";
    EXPECT_EQ(window.alpha, 1);
    EXPECT_FALSE(window.ignores_mouse);
    EXPECT_TRUE(window.focused);
    EXPECT_EQ(platform.tracked, std::vector<std::string>{kKey});
    EXPECT_EQ(platform.events.overlay.back(), "torn down");
    // Nothing may stay scheduled after completion.
    EXPECT_EQ(platform.clock.pending(), 0u) << "the time-out and every other step were cancelled";
    EXPECT_TRUE(platform.events.log.empty());
}

TEST(LaunchReveal, CurveIsSmoothstepOfTheElapsedShare) {
    for (const auto& [elapsed, expected] : std::vector<std::pair<double, double>>{
             {0, 0}, {0.085, 0.15625}, {0.17, 0.5}, {0.255, 0.84375}, {0.34, 1}, {1.0, 1}, {-1, 0}}) {
        EXPECT_NEAR(reveal_progress(elapsed), expected, 1e-12) << elapsed;
    }
}

// The first sketch arrives at 0.1 s, well before the body starts at 3.97, so the body is drawn
// from it.
TEST_F(LaunchFixture, ASketchWithElementsIsDrawnAndOneThatNeverComesTimesOut) {
    platform.sketch = SketchAnswer::elements_later;
    auto token = controller.begin(kKey, "A", std::nullopt);
    controller.attach(token, &window);
    controller.finish(token, nullptr);
    platform.clock.run_until(4);
    EXPECT_EQ(platform.events.overlay.back(), "body sketch");

    platform.events.overlay.clear();
    platform.sketch = SketchAnswer::never;
    token = controller.begin(kKey, "A", std::nullopt);
    controller.attach(token, &window);
    controller.finish(token, nullptr);
    // Times are measured from the second begin, so this is just past that presentation's header
    // end.
    platform.clock.run_until(platform.clock.now() + 3.97 + 0.01);
    EXPECT_EQ(platform.events.overlay.back(), "body skeleton") << "the 0.6 s limit passed long ago";
}

// The page is ready at 3.8, and the 0.6 s sketch limit then holds the body past the header end at
// 3.97 until 4.4.
TEST_F(LaunchFixture, SketchLimitHoldsTheBodyUntilItExpires) {
    platform.sketch = SketchAnswer::never;
    const auto token = controller.begin(kKey, "A", std::nullopt);
    controller.attach(token, &window);
    platform.clock.run_until(3.8);
    controller.finish(token, nullptr);  // ready late: the sketch limit now runs to 4.4
    platform.clock.run_until(4.39);
    EXPECT_EQ(platform.events.overlay.back(), "header end");
    platform.clock.run_until(4.41);
    EXPECT_EQ(platform.events.overlay.back(), "body skeleton");
}

// finish is never called, so the page stays not ready; the skeleton comes 0.45 s after the header
// ends.
TEST_F(LaunchFixture, NotReadyPageGetsASkeletonAfterTheGrace) {
    const auto token = controller.begin(kKey, "A", std::nullopt);
    controller.attach(token, &window);
    platform.clock.run_until(3.97 + 0.449);
    EXPECT_EQ(platform.events.overlay.back(), "header end");
    platform.clock.run_until(3.97 + 0.451);
    EXPECT_EQ(platform.events.overlay.back(), "body skeleton");
    EXPECT_EQ(window.alpha, 0) << "no reveal before the page is ready";
}

// Without an anchor, or with reduced motion on, no overlay is made. The window is shown at the
// planned frame as soon as it is both attached and ready, and here the callback fires inside
// attach.
TEST_F(LaunchFixture, ReducedMotionShowsTheWindowOnceAttachedAndReady) {
    struct Case {
        const char* name;
        bool anchor;
        bool reduce;
    };
    for (const Case c : {Case{"no anchor, new window", false, false}, Case{"system setting", true, true}}) {
        platform.anchor = c.anchor ? std::optional<LaunchAnchor>(LaunchAnchor{{960, 1070}, kScreen}) : std::nullopt;
        platform.reduce = c.reduce;
        platform.events.overlay.clear();
        Outcome out;
        // The window is reset each round; the previous presentation has already ended through its
        // callback.
        window = FakeWin{};
        const auto token = controller.begin(kKey, "A", std::nullopt);
        controller.finish(token, recorder(out));
        EXPECT_EQ(out.calls, 0) << c.name;
        ASSERT_TRUE(controller.attach(token, &window));
        EXPECT_EQ(out.calls, 1) << c.name;
        EXPECT_TRUE(out.ok) << c.name;
        EXPECT_EQ(window.alpha, 1) << c.name;
        EXPECT_EQ(window.frame, kPlanned) << c.name;
        EXPECT_TRUE(platform.events.overlay.empty()) << c.name;
    }
}

// The header ended long before the attach at 20, so the body, settle and reveal run after the
// attach and end at 21.76; the checks fall at 21.72 and 21.81.
TEST_F(LaunchFixture, FinishBeforeAttachWaitsForTheWindow) {
    Outcome out;
    const auto token = controller.begin(kKey, "A", std::nullopt);
    controller.finish(token, recorder(out));
    platform.clock.run_until(20);
    EXPECT_EQ(out.calls, 0);
    ASSERT_TRUE(controller.attach(token, &window));
    // The sketch is asked for only now; the body, settle and reveal follow.
    platform.clock.run_until(20 + 1.16 + 0.26 + 0.3);
    EXPECT_EQ(out.calls, 0);
    platform.clock.run_until(20 + 1.16 + 0.26 + 0.34 + 0.05);
    EXPECT_EQ(out.calls, 1);
    EXPECT_TRUE(out.ok);
}

// The time-out counts from begin at virtual time 0 and answers false with one error log line.
TEST_F(LaunchFixture, FinishWithoutAttachTimesOutAt90Seconds) {
    Outcome out;
    const auto token = controller.begin(kKey, "A", std::nullopt);
    controller.finish(token, recorder(out));
    platform.clock.run_until(89.99);
    EXPECT_EQ(out.calls, 0);
    platform.clock.run_until(90.01);
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.ok);
    EXPECT_DOUBLE_EQ(out.at, 90);
    EXPECT_EQ(platform.events.log, std::vector<std::string>{"error: Launch 1 timed out"});
}

// A finish with an unknown token is answered at once with false and its own token. A second finish
// for the same token is dropped.
TEST_F(LaunchFixture, FinishRules) {
    Outcome stale, first, second;
    const auto token = controller.begin(kKey, "A", std::nullopt);
    controller.finish(token + 7, recorder(stale));
    EXPECT_EQ(stale.calls, 1) << "answered synchronously";
    EXPECT_FALSE(stale.ok);
    EXPECT_EQ(stale.token, token + 7);
    controller.finish(token, recorder(first));
    controller.finish(token, recorder(second));
    controller.attach(token, &window);
    platform.clock.run_until(10);
    EXPECT_EQ(first.calls, 1);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(second.calls, 0) << "a second finish is never called back";
}

// An attach with the wrong token, or a second attach with another window, is refused and leaves
// that window untouched.
TEST_F(LaunchFixture, AttachRules) {
    const auto token = controller.begin(kKey, "A", std::nullopt);
    FakeWin other;
    EXPECT_FALSE(controller.attach(token + 1, &window));
    EXPECT_TRUE(controller.attach(token, &window));
    EXPECT_FALSE(controller.attach(token, &other));
    EXPECT_EQ(other.alpha, 1);
}

TEST_F(LaunchFixture, CancelDuringEachPhaseOrdersTheWindowOutAndAnswersFalse) {
    // The times fall at the start and inside the trace, header, body, settle and reveal. Each
    // cancel restores alpha and mouse input, orders the window out and leaves nothing scheduled.
    for (double at : {0.0, 1.0, 2.8, 4.2, 5.2, 5.5}) {
        Outcome out;
        window = FakeWin{};
        // Times are measured from this round's start, since the clock keeps running across rounds.
        const double start = platform.clock.now();
        const auto token = presented(out);
        platform.clock.run_until(start + at);
        controller.cancel(token + 1);
        EXPECT_EQ(out.calls, 0) << "another token cancels nothing, at " << at;
        controller.cancel(token);
        EXPECT_EQ(out.calls, 1) << at;
        EXPECT_FALSE(out.ok) << at;
        EXPECT_TRUE(window.ordered_out) << at;
        EXPECT_EQ(window.alpha, 1) << at;
        EXPECT_FALSE(window.ignores_mouse) << at;
        EXPECT_EQ(controller.current_token(), 0u);
        EXPECT_EQ(platform.clock.pending(), 0u) << at;
    }
    controller.cancel_all();  // nothing current: nothing happens
}

TEST_F(LaunchFixture, DisruptionsAreLoggedAndRecovered) {
    struct Case {
        const char* name;
        std::function<void(LaunchController&, FakeWin&)> disrupt;
        std::string log;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"moved", [](LaunchController&, FakeWin& w) { w.frame.x += 40; },
         "Launch 1: the system moved the window; showing it without the animation", true},
        {"displays", [](LaunchController& c, FakeWin&) { c.screens_changed(); },
         "Launch 1: the displays changed; showing it without the animation", true},
        {"closed", [](LaunchController& c, FakeWin& w) { c.window_closed(&w); },
         "Launch 1: the window closed; canceling", false},
    };
    // Each case gets its own platform and controller, so the log starts empty and the token is 1.
    // Each disruption hits at 1.0, during the trace. A move or a display change shows the window
    // with ok; a close cancels it and orders it out.
    for (const auto& c : cases) {
        FakePlatform p;
        FakeWin w;
        LaunchController own(p);
        Outcome out;
        const auto token = own.begin(kKey, "A", std::nullopt);
        own.attach(token, &w);
        // The comma operator runs both statements in one expression.
        own.finish(token, [&](std::uint64_t, bool ok) { ++out.calls, out.ok = ok; });
        p.clock.run_until(1.0);
        c.disrupt(own, w);
        p.clock.run_until(3.0);  // a move is noticed when the trace ends
        EXPECT_EQ(p.events.log, std::vector<std::string>{c.log}) << c.name;
        EXPECT_EQ(out.calls, 1) << c.name;
        EXPECT_EQ(out.ok, c.ok) << c.name;
        EXPECT_EQ(p.events.overlay.back(), "torn down") << c.name;
        EXPECT_EQ(w.alpha, 1) << c.name;
        EXPECT_EQ(w.ordered_out, !c.ok) << c.name;
    }
}

// The window manager puts the window at 400,100 instead of 410,134, which is noticed at attach.
// Because finish came first, the presentation ends there with ok and a single log line.
TEST_F(LaunchFixture, AWindowManagerThatPlacesElsewhereRevealsInPlaceAtAttach) {
    window.wm_override = Rect{400, 100, 1100, 788};
    Outcome out;
    const auto token = controller.begin(kKey, "A", std::nullopt);
    controller.finish(token, recorder(out));
    controller.attach(token, &window);
    EXPECT_EQ(out.calls, 1);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(platform.events.log.size(), 1u);
    // A one-pixel difference is rounding, not a move.
    FakePlatform p;
    FakeWin w;
    LaunchController c2(p);
    w.wm_override = Rect{kPlanned.x + 1, kPlanned.y - 1, kPlanned.width, kPlanned.height};
    c2.attach(c2.begin(kKey, "A", std::nullopt), &w);
    EXPECT_TRUE(p.events.log.empty());
}

// Only switching reduced motion on ends a running presentation.
TEST_F(LaunchFixture, ReduceMotionSwitchedOnMidTraceShowsTheWindowAtOnce) {
    Outcome out;
    presented(out);
    platform.clock.run_until(1);
    controller.reduce_motion_changed(false);
    EXPECT_EQ(out.calls, 0) << "switching it off changes nothing";
    controller.reduce_motion_changed(true);
    EXPECT_EQ(out.calls, 1);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(platform.events.overlay.back(), "torn down");
    EXPECT_TRUE(platform.events.log.empty());
}

// The core's wait for a presentation ran out while it still draws (a busy machine): it is ended there, and the
// window shown in place with the keyboard, as a completed launch; a token that no longer runs is refused.
TEST_F(LaunchFixture, ShowNowEndsTheAnimationAndShowsTheWindowAsACompletedLaunch) {
    // show_now refuses a token other than the running one.
    Outcome out;
    const auto token = presented(out);
    platform.clock.run_until(1);
    ASSERT_EQ(out.calls, 0);
    EXPECT_FALSE(controller.show_now(token + 1));
    EXPECT_TRUE(controller.show_now(token));
    EXPECT_EQ(out.calls, 1);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.current_during_callback, 0u);
    EXPECT_TRUE(window.focused);
    EXPECT_FALSE(window.ordered_out);
    EXPECT_EQ(window.alpha, 1.0);
    // The window is tracked once, as after any completed launch.
    EXPECT_EQ(platform.tracked.size(), 1u) << "the window's place is remembered as after any launch";
    EXPECT_EQ(platform.events.overlay.back(), "torn down");
    EXPECT_EQ(
        platform.events.log,
        std::vector<std::string>{"Launch 1: still drawing after the wait for it; showing it without the animation"});
    EXPECT_FALSE(controller.show_now(token)) << "it has ended";
}

// The second begin ends the first with false and orders its window out. The token goes up by one,
// and the passed existing window stops being tracked.
TEST_F(LaunchFixture, ASecondBeginCancelsTheFirst) {
    Outcome out;
    const auto first = presented(out);
    FakeWin existing;
    const auto second = controller.begin(kKey, "B", &existing);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(window.ordered_out);
    EXPECT_EQ(platform.stopped.size(), 1u) << "an existing window stops being tracked before it is planned";
}

// Every refused begin returns 0 and uses no token, so the later accepted begins get 1 and 2. A
// title of 1024 characters is accepted; one of 1025 is refused.
TEST_F(LaunchFixture, RefusedBeginsUseNoToken) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {std::string(63, 'a'), "A"},
        {std::string(63, 'a') + "A", "A"},
        {std::string(65, 'a'), "A"},
        {std::string(63, 'a') + "g", "A"},
        {kKey, std::string(1025, 'x')},
        {kKey, "zero\xe2\x80\x8bwidth"},
        {kKey, "bom\xef\xbb\xbf"},
        {kKey, "rtl\xe2\x80\xaeoverride"},
        {kKey, "tab\t"},
        {kKey, "bad \xc3"},
    };
    for (const auto& [key, title] : refused) EXPECT_EQ(controller.begin(key, title, std::nullopt), 0u) << title;
    // The plan reaches past the visible area: 1800 + 1100 > 1920.
    platform.plan = {1800, 900, 1100, 788};  // outside the usable area
    EXPECT_EQ(controller.begin(kKey, "A", std::nullopt), 0u);
    platform.plan = kPlanned;
    // Refused as well when there is neither a screen nor an anchor.
    platform.screen_list.clear();
    platform.anchor.reset();
    EXPECT_EQ(controller.begin(kKey, "A", std::nullopt), 0u);
    platform.screen_list = {kScreen};
    EXPECT_EQ(controller.begin(kKey, std::string(1024, 'x'), std::nullopt), 1u);
    EXPECT_EQ(controller.begin(kKey, "Caf\xc3\xa9 \xf0\x9f\x93\x9d", std::nullopt), 2u);
}

// A test hook sets the last token issued; the next is last + 1, except that both 0 and UINT64_MAX
// lead to 1, so 0 is never issued.
TEST_F(LaunchFixture, TokensWrapToOne) {
    for (const std::uint64_t last : {std::uint64_t{0}, UINT64_MAX, UINT64_MAX - 1, std::uint64_t{41}}) {
        controller.set_next_token_for_test(last);
        const std::uint64_t expected = last == 0 || last == UINT64_MAX ? 1 : last + 1;
        EXPECT_EQ(controller.begin(kKey, "A", std::nullopt), expected) << last;
    }
}

TEST_F(LaunchFixture, StylesFollowTheRandomBytesAndNeverRepeat) {
    using S = LaunchStyle;
    // r mod 4 over all four first; then r mod 3 over the three left without the previous one.
    platform.randoms = {6, 0, 0, 5, 2, UINT64_MAX};
    const std::vector<S> expected = {S::corners, S::perimeter, S::bounding_box, S::scanline, S::corners, S::perimeter};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        controller.begin(kKey, "A", std::nullopt);
        EXPECT_EQ(controller.previous_style(), expected[i]) << i;
    }
    // Fifty different random values, each checked against the style just before it.
    for (int i = 0; i < 50; ++i) {
        const auto before = controller.previous_style();
        platform.default_random = static_cast<std::uint64_t>(i) * 7919;
        controller.begin(kKey, "A", std::nullopt);
        EXPECT_NE(controller.previous_style(), before);
    }
}

// The body waits until the header has ended. A page that is not ready waits unless the grace has
// passed or it has settled. A ready page gets a sketch only if it has elements and has not
// settled; with no elements it waits, unless it has settled, which gives a skeleton.
TEST(LaunchBody, DecisionTable) {
    using D = LaunchBodyDecision;
    struct Row {
        bool header, ready, settled, elements, grace;
        D expected;
    };
    for (const Row r :
         {Row{false, true, true, true, true, D::wait}, Row{true, false, false, false, false, D::wait},
          Row{true, false, false, false, true, D::skeleton}, Row{true, false, true, true, true, D::skeleton},
          Row{true, true, false, true, false, D::sketch}, Row{true, true, true, false, false, D::skeleton},
          Row{true, true, false, false, true, D::wait}}) {
        EXPECT_EQ(decide_body(r.header, r.ready, r.settled, r.elements, r.grace), r.expected)
            << r.header << r.ready << r.settled << r.elements << r.grace;
    }
}

// The first begin plans on the anchor's screen and passes no notch screen; the second plans on
// another display and passes the anchor's screen frame.
TEST(LaunchPresentationOverlay, TheLeadDepartsFromTheLauncherPanelsOtherScreen) {
    FakePlatform platform;
    LaunchController controller(platform);
    ASSERT_NE(controller.begin(kKey, "Same screen", std::nullopt), 0u);
    const PlacementDisplay other{"display-2", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1000}};
    platform.plan_display = other;
    platform.plan = {2000, 100, 1100, 788};
    ASSERT_NE(controller.begin(kKey, "Other screen", std::nullopt), 0u);
    ASSERT_EQ(platform.notch_screens.size(), 2u);
    EXPECT_FALSE(platform.notch_screens[0]);
    ASSERT_TRUE(platform.notch_screens[1]);
    EXPECT_EQ(*platform.notch_screens[1], kScreen.frame);
}

// make refuses a frame over the bar (height 1080 > visible 1055), a visible area off the screen, a
// NaN start and a zero-width frame. A start off the screen is clamped into it, so -50 becomes 0
// and 5000 becomes 1080.
TEST(LaunchGeometryRules, ValidityAndStartClamp) {
    const Rect screen{0, 0, 1920, 1080}, visible{0, 0, 1920, 1055};
    EXPECT_FALSE(LaunchGeometry::make(screen, visible, {0, 0, 1920, 1080}, {0, 0}, std::nullopt)) << "over the bar";
    EXPECT_FALSE(LaunchGeometry::make(screen, {0, 2000, 10, 10}, kPlanned, {0, 0}, std::nullopt)) << "no usable area";
    EXPECT_FALSE(LaunchGeometry::make(screen, visible, kPlanned, {NAN, 0}, std::nullopt));
    EXPECT_FALSE(LaunchGeometry::make(screen, visible, {0, 0, 0, 10}, {0, 0}, std::nullopt));
    const auto clamped = LaunchGeometry::make(screen, visible, kPlanned, {-50, 5000}, std::nullopt);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->source.x, 0);
    EXPECT_EQ(clamped->source.y, 1080);
    // A start on the anchor's other screen stays where it is.
    const auto kept = LaunchGeometry::make(screen, visible, kPlanned, {2500, 1000}, Rect{1920, 0, 1280, 1024});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->source.x, 2500);
}

}  // namespace
}  // namespace mireva::native
