// A window opened from the notch panel is drawn from the panel: the presentation asks the panel's
// controller for its anchor, which collapses the panel, and starts its lead cursor there on the panel's display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/panel_anchor.hpp"
#include "native/virtual_scheduler.hpp"

namespace mireva::native {
namespace {

// The panel's side: one 1512 x 982 screen with a 200 x 32 camera housing, so both anchor forms differ.
class OneScreen final : public notch::ScreenProvider {
public:
    // Returns the same metrics on every call, and the frame and visible rects equal those of the
    // "built-in" entry in Desktop, so the panel's anchor can be matched to that display by frame.
    std::optional<notch::ScreenMetrics> first_screen() const override {
        return notch::ScreenMetrics{{0, 0, 1512, 982}, {0, 0, 1512, 950}, 200, 32};
    }
};

// Panel window that records only its visibility and how many times launches were cancelled; every
// other platform call does nothing, and there is never a mouse location.
class QuietPanel final : public notch::PanelPlatform {
public:
    bool visible = false;
    int cancelled = 0;
    void set_frame(const Rect&) override {}
    void order_front() override { visible = true; }
    void order_out() override { visible = false; }
    bool is_visible() const override { return visible; }
    void set_ignores_mouse(bool) override {}
    std::optional<Point> mouse_location() const override { return std::nullopt; }
    void take_keyboard() override {}
    bool is_key() const override { return false; }
    void focus_search_field() override {}
    void release_focus(bool) override {}
    void install_monitors() override {}
    void remove_monitors() override {}
    // Counting the calls lets the second test check that hiding the panel cancels launches exactly
    // once.
    void cancel_all_launches() override { ++cancelled; }
};

// Every phase does nothing and start_body reports a body of 1, because these tests read only the
// geometry handed to make_overlay.
struct NullOverlay final : LaunchOverlay {
    void start_trace() override {}
    void end_trace() override {}
    void start_header() override {}
    void end_header() override {}
    double start_body(const std::optional<LaunchSketch>&) override { return 1; }
    void end_body() override {}
    void set_alpha(double) override {}
};

// The presentation's side: two displays, the panel's one second in the list, so finding it is not luck.
struct Desktop final : LaunchPlatform {
    // The presentation's own clock, separate from the fixture's panel_clock; neither is advanced
    // here, so the tests check only what begin does at once.
    test::VirtualScheduler clock;
    // The "left" display comes first and lies at negative x, so a lookup that took the first entry
    // would pick the wrong one.
    std::vector<PlacementDisplay> displays{{"left", {-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1000}},
                                           {"built-in", {0, 0, 1512, 982}, {0, 0, 1512, 950}}};
    // SetUp fills this in; until then it is an empty std::function, and calling it would throw
    // std::bad_function_call.
    std::function<std::optional<LaunchAnchor>()> anchor;
    // One entry per overlay made, that is, per begin that is animated.
    std::vector<LaunchGeometry> overlays;
    // The id of the preferred display in each plan_window_frame call, in order.
    std::vector<std::string> planned_on;

    Scheduler& scheduler() override { return clock; }
    std::vector<PlacementDisplay> screens() override { return displays; }
    std::optional<LaunchAnchor> launch_anchor() override { return anchor(); }
    bool reduce_motion() override { return false; }
    std::uint64_t secure_random() override { return 0; }
    void log(int, const std::string&) override {}
    bool window_exists(LaunchWindow) override { return true; }
    Rect window_frame(LaunchWindow) override { return {}; }
    bool window_resizable(LaunchWindow) override { return true; }
    std::optional<PlacementDisplay> window_screen(LaunchWindow) override { return std::nullopt; }
    double window_alpha(LaunchWindow) override { return 1; }
    void set_window_alpha(LaunchWindow, double) override {}
    bool window_ignores_mouse(LaunchWindow) override { return false; }
    void set_window_ignores_mouse(LaunchWindow, bool) override {}
    void set_window_frame(LaunchWindow, const Rect&) override {}
    void order_front(LaunchWindow) override {}
    void order_out(LaunchWindow) override {}
    void activate_and_focus(LaunchWindow) override {}
    std::unique_ptr<LaunchOverlay> make_overlay(const LaunchGeometry& geometry, LaunchStyle, const std::string&,
                                                const std::optional<Rect>&) override {
        // Records the geometry before returning, so a test can read the source point that the lead
        // cursor starts from.
        overlays.push_back(geometry);
        return std::make_unique<NullOverlay>();
    }
    void capture_sketch(LaunchWindow, std::function<void(std::optional<LaunchSketch>)> done) override {
        // Answers at once with no sketch.
        done(std::nullopt);
    }
    // Keeps the frame 100 right of the preferred display's left edge; on "built-in" that gives
    // {100, 100, 1100, 788}, inside its 1512 x 950 visible area.
    PlacementPlan plan_window_frame(const std::string&, const PlacementDisplay& preferred, bool, Size) override {
        planned_on.push_back(preferred.id);
        return {preferred, {preferred.frame.x + 100, 100, 1100, 788}};
    }
    void track_window(LaunchWindow, const std::string&) override {}
    void stop_tracking_window(LaunchWindow) override {}
};

// Wires a real NotchController to a LaunchController through Desktop::anchor, each running on its
// own virtual clock.
class LaunchFromPanel : public ::testing::Test {
protected:
    void SetUp() override {
        // Asks the panel for its current anchor at every launch and converts it with an x offset
        // of 0, since the panel's screen starts at x 0 here.
        desktop.anchor = [this] { return launch_anchor_from_panel(panel.launch_anchor(), desktop.displays, 0); };
    }
    // Feeds a snapshot with a single launchable app. An ASSERT in this helper returns only from
    // the helper, not from the test.
    void activate_panel() {
        const std::string snapshot =
            R"({"sessionEpoch":1,"revision":1,"workspaceName":"Acme","query":"","loading":false,"busy":false,)"
            R"("starredOnly":false,"completedLaunches":0,)"
            R"("apps":[{"id":"a","name":"Alpha","starred":false,"launchable":true}]})";
        // Whatever the panel sends back through the callback is ignored.
        ASSERT_TRUE(panel.update(snapshot.c_str(), [](const char*) {}));
    }

    test::VirtualScheduler panel_clock;
    OneScreen screens;
    QuietPanel panel_window;
    // Members are initialised in declaration order, so panel_clock, screens and panel_window must
    // stay above the panel that is built from them.
    notch::NotchController panel{panel_clock, screens, panel_window};
    Desktop desktop;
    // Likewise, desktop must be declared above launches, which is built from it.
    LaunchController launches{desktop};
    // A key of 64 repeated characters, a form that begin accepts.
    const std::string key = std::string(64, 'c');
};

TEST_F(LaunchFromPanel, ANewWindowIsDrawnFromTheExpandedPanelWhichCollapses) {
    activate_panel();
    panel.show();
    ASSERT_TRUE(panel.model().expanded());
    // Read before begin, which collapses the panel.
    const Rect rect = panel.model().geometry().panel_rect(true);

    // begin returns 0 when it refuses a launch, so a nonzero token means it was accepted.
    ASSERT_NE(launches.begin(key, "Notes", std::nullopt), 0u);
    ASSERT_EQ(desktop.overlays.size(), 1u) << "a new window with an anchor is animated";
    EXPECT_DOUBLE_EQ(desktop.overlays[0].source.x, rect.mid_x());
    EXPECT_DOUBLE_EQ(desktop.overlays[0].source.y, rect.mid_y() - 16);
    // The plan lands on the second entry in the list, found by matching the panel's frame.
    EXPECT_EQ(desktop.planned_on, std::vector<std::string>{"built-in"}) << "placed on the panel's display";
    EXPECT_FALSE(panel.model().expanded());
}

TEST_F(LaunchFromPanel, TheCollapsedPanelAnchorsAtItsLeftEndAndAHiddenPanelNotAtAll) {
    activate_panel();
    // show is never called, so the panel stays collapsed and the anchor is taken from the
    // collapsed pill.
    const Rect pill = panel.model().geometry().panel_rect(false);
    ASSERT_NE(launches.begin(key, "Notes", std::nullopt), 0u);
    ASSERT_EQ(desktop.overlays.size(), 1u);
    EXPECT_DOUBLE_EQ(desktop.overlays[0].source.x, pill.min_x() + 24);
    EXPECT_DOUBLE_EQ(desktop.overlays[0].source.y, pill.mid_y());

    // Hiding the panel ends the presentation it started, and the next new window has no anchor: no overlay.
    panel.hide();
    // Hiding cancels the running presentation exactly once through the panel platform.
    EXPECT_EQ(panel_window.cancelled, 1);
    // With no anchor, begin is still accepted, but no overlay is made, so the count stays at 1.
    ASSERT_NE(launches.begin(key, "Notes", std::nullopt), 0u);
    EXPECT_EQ(desktop.overlays.size(), 1u);
}

// Conversion on its own, with the primary display at x 0 and a second display to its left and 124
// higher.
TEST(PanelAnchor, FindsThePanelsDisplayByItsFrameAndCountsXFromThePrimaryScreen) {
    const std::vector<PlacementDisplay> displays{{"primary", {0, 0, 1440, 900}, {0, 0, 1440, 875}},
                                                 {"left", {-1280, -124, 1280, 1024}, {-1280, -124, 1280, 1000}}};
    // The panel counts x from the root's left edge, which lies 1280 left of the primary screen here.
    const notch::PanelAnchor panel{{1280 + 720, 860}, {{1280, 0, 1440, 900}, {1280, 0, 1440, 875}, 0, 0}};
    const auto anchor = launch_anchor_from_panel(panel, displays, 1280);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->display.id, "primary");
    EXPECT_DOUBLE_EQ(anchor->point.x, 720);
    EXPECT_DOUBLE_EQ(anchor->point.y, 860);

    // No panel anchor yields no launch anchor.
    EXPECT_FALSE(launch_anchor_from_panel(std::nullopt, displays, 0));
    // A screen that is gone from the desktop gives no anchor rather than one on the wrong display.
    EXPECT_FALSE(launch_anchor_from_panel(panel, displays, 0));
}

}  // namespace
}  // namespace mireva::native
