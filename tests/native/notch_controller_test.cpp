// The panel's controller over a recording platform: what the entry points answer and change, hide's order,
// focus requests, the decisions on clicks elsewhere and Escape, layout on screen changes, the launch anchor.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "native/virtual_scheduler.hpp"
#include "notch/notch_controller.hpp"

namespace mireva::native::notch {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::VirtualScheduler;

// Drives the notch panel's controller against a fake screen provider and a platform that records
// each call by name, so every test can check both the model's state and the exact order of window,
// focus and monitor calls. A virtual scheduler stands in for time, and advancing it by zero runs
// only the work queued for the next turn. Most tests first activate the controller with a revision
// 1 snapshot built by snapshot_json, which also empties the log, and then exercise one entry
// point.
class FakeScreens final : public ScreenProvider {
public:
    // Defaults to a 1440 x 900 screen whose work area stops 25 points short of the top, with no
    // camera housing; tests replace or reset this to move the panel or take the screen away.
    std::optional<ScreenMetrics> screen = ScreenMetrics{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 0, 0};
    std::optional<ScreenMetrics> first_screen() const override { return screen; }
};

class RecordingPlatform final : public PanelPlatform {
public:
    // Holds the names of the order, focus, monitor and launch calls in the order they were made;
    // frame and mouse-ignore changes are kept as plain state instead, so sequence checks see only
    // these calls.
    std::vector<std::string> log;
    std::optional<Rect> frame;
    bool visible = false;
    bool ignores_mouse = true;
    std::optional<Point> mouse;
    bool monitors = false;
    bool key = false;
    bool becomes_key = true;
    // Run from inside cancel_all_launches, so a test can inspect the controller at the moment
    // launches are cancelled, before the rest of hide runs.
    std::function<void()> on_cancel_launches;

    void set_frame(const Rect& host_frame) override { frame = host_frame; }
    void order_front() override {
        log.push_back("orderFront");
        visible = true;
    }
    void order_out() override {
        log.push_back("orderOut");
        visible = false;
    }
    bool is_visible() const override { return visible; }
    void set_ignores_mouse(bool ignores) override { ignores_mouse = ignores; }
    std::optional<Point> mouse_location() const override { return mouse; }
    // The panel becomes key when it asks for the keyboard, unless a test holds that back.
    void take_keyboard() override {
        log.push_back("takeKeyboard");
        key = becomes_key;
    }
    bool is_key() const override { return key; }
    void focus_search_field() override { log.push_back("focusSearchField"); }
    // The two variants are logged under different names, so a test can tell a hide, which releases
    // with the panel gone, from losing the keyboard while the panel stays up.
    void release_focus(bool still_shown) override {
        log.push_back(still_shown ? "releaseFocus(shown)" : "releaseFocus");
    }
    void install_monitors() override {
        log.push_back("installMonitors");
        monitors = true;
    }
    void remove_monitors() override {
        log.push_back("removeMonitors");
        monitors = false;
    }
    void cancel_all_launches() override {
        log.push_back("cancelAllLaunches");
        if (on_cancel_launches) on_cancel_launches();
    }
};

// Serialises a complete snapshot at the given revision with two launchable apps, the second
// starred. Keys in extra are set at the top level after the defaults, so they override a default
// of the same name or add a field such as error or notice.
std::string snapshot_json(std::uint64_t revision, const json& extra = json::object()) {
    json s = {{"sessionEpoch", 1},
              {"revision", revision},
              {"workspaceName", "Acme"},
              {"query", ""},
              {"loading", false},
              {"busy", false},
              {"starredOnly", false},
              {"completedLaunches", 0},
              {"apps", json::array({{{"id", "a"}, {"name", "Alpha"}, {"starred", false}, {"launchable", true}},
                                    {{"id", "b"}, {"name", "Beta"}, {"starred", true}, {"launchable", true}}})}};
    for (const auto& item : extra.items()) s[item.key()] = item.value();
    return s.dump();
}

class NotchControllerTest : public ::testing::Test {
protected:
    // Each action text is parsed as JSON and appended. The lambda keeps a reference to into, so
    // that vector must outlive every use of the callback.
    NotchViewModel::ActionCallback recorder(std::vector<json>& into) {
        return [&into](const char* text) { into.push_back(json::parse(text)); };
    }
    // Activates the controller with revision 1 and the fixture's recorder, then clears the log so
    // later checks see only the calls of the step under test. An ASSERT_TRUE inside this helper
    // returns only from the helper, so the calling test carries on after a failure.
    void activate(const json& extra = json::object()) {
        ASSERT_TRUE(controller.update(snapshot_json(1, extra).c_str(), recorder(actions)));
        platform.log.clear();
    }
    // A point inside the collapsed pill of the default 1440 x 900 screen, in screen coordinates.
    static Point inside_pill() { return {720, 852}; }
    // Left of the panel and well below it on the default screen, outside both the pill and the
    // expanded rectangle.
    static Point far_away() { return {50, 100}; }

    VirtualScheduler clock;
    FakeScreens screens;
    RecordingPlatform platform;
    // Declared after the scheduler, screens and platform, so those members are constructed first
    // and outlive the controller built from them.
    NotchController controller{clock, screens, platform};
    std::vector<json> actions;
};

TEST_F(NotchControllerTest, UpdateRefusesWhatIsNotASnapshotAndChangesNothing) {
    activate();
    // Cut to its first 40 characters, which leaves the JSON incomplete.
    const std::string truncated = snapshot_json(2).substr(0, 40);
    std::string invalid = snapshot_json(3);
    // Only the workspace name's bytes change, so this input differs from an accepted snapshot in
    // that field alone.
    invalid.replace(invalid.find("Acme"), 4, "\xC3\x28me");
    std::vector<json> other;
    // Covers null, incomplete JSON, altered bytes, empty text, a non-object and an object lacking
    // the other snapshot fields. Each one gets the fresh recorder other, which shows that a
    // refused update does not install its callback.
    for (const char* text :
         {static_cast<const char*>(nullptr), truncated.c_str(), invalid.c_str(), "", "[]", "{\"revision\":5}"}) {
        EXPECT_FALSE(controller.update(text, recorder(other))) << (text ? text : "NULL");
    }
    // The model still holds the revision 1 snapshot from activate.
    EXPECT_EQ(controller.model().snapshot()->revision, 1u);
    // The callback was not replaced: actions still reach the first one.
    controller.model().expand();
    controller.model().refresh_from_header();
    EXPECT_TRUE(other.empty());
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["action"], "refresh");
}

TEST_F(NotchControllerTest, FirstUpdateActivatesEvenWhenTheGateDropsIt) {
    // The model already holds revision 9 (applied around the controller), so the gate drops revision 3;
    // the first update still puts the panel up.
    NotchSnapshot seen = *read_notch_snapshot(snapshot_json(9)).snapshot;
    ASSERT_TRUE(controller.model().apply_snapshot(seen, nullptr));
    EXPECT_FALSE(controller.active());
    platform.log.clear();

    EXPECT_TRUE(controller.update(snapshot_json(3).c_str(), recorder(actions)));
    EXPECT_TRUE(controller.active());
    // Activation installs the event monitors before the window is ordered front.
    EXPECT_EQ(platform.log, (std::vector<std::string>{"installMonitors", "orderFront"}));
    ASSERT_TRUE(platform.frame);
    // The host frame for the default screen is 1056 wide and centred on x 720, which gives x 192.
    // Its 320-point height hangs from 869, 6 below the work area's top at 875, which gives y 549.
    EXPECT_EQ(*platform.frame, (Rect{192, 549, 1056, 320}));

    // Already active: a stale snapshot is answered true and changes nothing.
    platform.log.clear();
    // Revision 2 is below the held 9, so the gate drops it. update still returns true, which sets
    // a dropped snapshot apart from the refused inputs of the previous test.
    EXPECT_TRUE(controller.update(snapshot_json(2).c_str(), recorder(actions)));
    EXPECT_EQ(controller.model().snapshot()->revision, 9u);
    EXPECT_TRUE(controller.model().has_action_callback());
    EXPECT_TRUE(platform.log.empty());
}

TEST_F(NotchControllerTest, HideRunsInOrderAndResetsAllButTheReadyUpdate) {
    activate();
    int restarts = 0;
    // A ready update is registered before hide, so the test can check that it survives the reset.
    controller.set_update("1.4.0", [&] { ++restarts; });
    controller.show();
    ASSERT_TRUE(controller.model().editing());
    bool active_while_cancelling = false;
    bool snapshot_while_cancelling = false;
    // Records whether the controller still counts as active and still holds its snapshot at the
    // moment launches are cancelled.
    platform.on_cancel_launches = [&] {
        active_while_cancelling = controller.active();
        snapshot_while_cancelling = controller.model().snapshot().has_value();
    };
    platform.log.clear();

    controller.hide();
    // Launches end first, while the panel is still the active one, the keyboard goes before the window
    // leaves, and the monitors go last.
    EXPECT_EQ(platform.log,
              (std::vector<std::string>{"cancelAllLaunches", "releaseFocus", "orderOut", "removeMonitors"}));
    EXPECT_TRUE(active_while_cancelling);
    EXPECT_TRUE(snapshot_while_cancelling);
    EXPECT_FALSE(controller.active());
    EXPECT_FALSE(controller.model().expanded());
    EXPECT_FALSE(controller.model().editing());
    EXPECT_FALSE(controller.model().snapshot());
    EXPECT_FALSE(controller.model().has_action_callback());
    // The version and restart callback from set_update are the only state hide keeps, and calling
    // the kept callback reaches the lambda above exactly once.
    EXPECT_EQ(controller.model().update_version(), "1.4.0");
    ASSERT_TRUE(controller.model().restart_for_update());
    controller.model().restart_for_update()();
    EXPECT_EQ(restarts, 1);
    // With the panel inactive there is no anchor to launch from.
    EXPECT_FALSE(controller.launch_anchor());

    // Inactive: show does nothing; the gate was emptied, so a lower revision is taken.
    platform.log.clear();
    controller.show();
    EXPECT_TRUE(platform.log.empty());
    EXPECT_FALSE(controller.model().expanded());
    std::vector<json> later;
    ASSERT_TRUE(controller.update(snapshot_json(0).c_str(), recorder(later)));
    ASSERT_TRUE(controller.model().snapshot());
    EXPECT_EQ(controller.model().snapshot()->revision, 0u);
}

TEST_F(NotchControllerTest, ReadyUpdateNeedsAFullUtf8Version) {
    struct Case {
        const char* version;
        bool with_callback;
        std::optional<std::string> expected_version;
        bool expected_callback;
    };
    // An accepted version has three dot-separated parts with no prefix. A rejected or null version
    // clears both the version and the restart callback, while an accepted version given no
    // callback keeps the version with no restart.
    const Case cases[] = {
        {"1.2.3", true, "1.2.3", true},          {"1.2.3", false, "1.2.3", false},
        {"1.2", true, std::nullopt, false},      {"v1.2.3", true, std::nullopt, false},
        {"1.2.\xff", true, std::nullopt, false}, {nullptr, true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Seeds a known update first, so a rejected version is seen to clear the previous one
        // rather than merely leave nothing set.
        controller.set_update("9.9.9", [] {});
        controller.set_update(c.version, c.with_callback ? NotchController::RestartCallback([] {}) : nullptr);
        EXPECT_EQ(controller.model().update_version(), c.expected_version) << (c.version ? c.version : "NULL");
        EXPECT_EQ(static_cast<bool>(controller.model().restart_for_update()), c.expected_callback)
            << (c.version ? c.version : "NULL");
    }
}

TEST_F(NotchControllerTest, ShowBringsThePanelUpWithTheKeyboardInTheSearchField) {
    activate();
    platform.mouse = far_away();
    screens.screen->visible_frame = {0, 0, 1440, 860};  // a bar appeared since the last layout
    controller.show();
    EXPECT_EQ(platform.log, (std::vector<std::string>{"orderFront", "takeKeyboard"}));
    EXPECT_TRUE(controller.model().expanded());
    EXPECT_TRUE(controller.model().editing());
    // The new work area's top of 860, less the 6-point gap and the 320-point host height, gives
    // 534.
    EXPECT_EQ(platform.frame->y, 534);  // laid out again for the new work area
    // Focus takes clicks even with the pointer away from the outline.
    EXPECT_FALSE(platform.ignores_mouse);
    // The caret goes into the field on the next turn.
    clock.advance(0ms);
    // Advancing by zero runs the task queued for the next turn without moving time. The search
    // field is focused only then, after the keyboard was taken.
    EXPECT_EQ(platform.log, (std::vector<std::string>{"orderFront", "takeKeyboard", "focusSearchField"}));
}

// The field takes the caret on the next turn, and only while the panel is still in use, still editing and the
// key window; a panel that becomes key later (as on X11) gets it then, under the same conditions.
TEST_F(NotchControllerTest, TheSearchFieldGetsTheCaretOnTheNextTurnOnlyIfTheHandOffStillHolds) {
    // Each case sets whether the panel becomes key at once and what changes around the next turn.
    // focused says whether the field must have been focused exactly once by the end, or never.
    struct Case {
        const char* name;
        bool becomes_key_at_once;
        std::function<void(NotchController&, RecordingPlatform&)> meanwhile;  // before the next turn
        std::function<void(NotchController&, RecordingPlatform&)> later;      // after it
        bool focused;
    } cases[] = {
        {"still editing and key", true, {}, {}, true},
        {"editing ended", true, [](NotchController& c, RecordingPlatform&) { c.model().end_editing(); }, {}, false},
        {"collapsed", true, [](NotchController& c, RecordingPlatform&) { c.model().collapse(); }, {}, false},
        {"hidden", true, [](NotchController& c, RecordingPlatform&) { c.hide(); }, {}, false},
        {"not key on the next turn, key later",
         false,
         {},
         [](NotchController& c, RecordingPlatform& p) {
             p.key = true;
             // became_key is the controller's notice that the window turned key after the fact.
             // is_key is set first so the controller sees the window as key.
             c.became_key();
         },
         true},
        {"key only after editing ended",
         false,
         {},
         [](NotchController& c, RecordingPlatform& p) {
             c.model().end_editing();
             p.key = true;
             c.became_key();
         },
         false},
        {"never key", false, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hiding and activating again resets the panel between cases. key is cleared because an
        // earlier case may have left it set.
        controller.hide();
        activate();
        platform.key = false;
        platform.becomes_key = c.becomes_key_at_once;
        controller.show();
        EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), "focusSearchField"), 0) << "at once";
        if (c.meanwhile) c.meanwhile(controller, platform);
        clock.advance(0ms);
        if (c.later) c.later(controller, platform);
        // A further second lets any delayed focus work run, so a count of zero means the field was
        // never focused, not merely not yet.
        clock.advance(1s);
        EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), "focusSearchField"), c.focused ? 1 : 0);
    }
}

TEST_F(NotchControllerTest, PointerDecidesWhetherThePanelTakesClicks) {
    activate();
    platform.mouse = inside_pill();
    // The panel takes clicks while the pointer is over its current outline, here the collapsed
    // pill.
    controller.update_pointer();
    EXPECT_FALSE(platform.ignores_mouse);
    EXPECT_TRUE(controller.model().pointer_inside());
    // Hover expansion waits on the scheduler and has fired within 100 ms.
    clock.advance(100ms);
    EXPECT_TRUE(controller.model().expanded());  // hovering expands

    platform.mouse = far_away();
    controller.update_pointer();
    EXPECT_TRUE(platform.ignores_mouse);
    EXPECT_FALSE(controller.model().pointer_inside());
    // Leaving the outline starts a delayed collapse, which has fired within 280 ms.
    clock.advance(280ms);
    EXPECT_FALSE(controller.model().expanded());

    platform.mouse.reset();  // no pointer on any screen
    controller.update_pointer();
    EXPECT_TRUE(platform.ignores_mouse);
}

TEST_F(NotchControllerTest, ClickElsewhereCollapsesOnlyWhenNothingHoldsThePanel) {
    // Each hold is something that should keep the panel expanded against a click elsewhere: an
    // open settings menu, a busy snapshot, a launch in progress, an error or a notice.
    enum class Hold { none, settings, busy, launching, error, notice };
    class Menu final : public SettingsMenu {
    public:
        void stop_tracking() override {}
    };
    for (const bool inside : {false, true}) {
        for (const Hold hold : {Hold::none, Hold::settings, Hold::busy, Hold::launching, Hold::error, Hold::notice}) {
            // A fresh scheduler, platform and controller for each combination keeps timers, focus
            // and menus from carrying over between cases. Only the screens are shared, and they
            // are not changed here.
            VirtualScheduler local_clock;
            RecordingPlatform local_platform;
            NotchController c(local_clock, screens, local_platform);
            json extra = json::object();
            if (hold == Hold::busy) extra["busy"] = true;
            if (hold == Hold::error) extra["error"] = "Could not load";
            if (hold == Hold::notice) extra["notice"] = "Read only";
            std::vector<json> sent;
            ASSERT_TRUE(c.update(snapshot_json(1, extra).c_str(), recorder(sent)));
            c.show();
            if (hold == Hold::settings) {
                ASSERT_TRUE(c.model().open_settings_menu(std::make_shared<Menu>()));
            }
            if (hold == Hold::launching) {
                // A newline command in the search field starts a launch, which launching_id then
                // reports.
                ASSERT_TRUE(c.model().handle_search_command(SearchCommand::insert_newline));
                ASSERT_TRUE(c.model().launching_id());
            }
            local_platform.mouse = inside ? inside_pill() : far_away();

            c.global_click();
            // A click inside the pill collapses nothing, and outside it any hold keeps the panel
            // expanded. Editing ends in all twelve cases.
            const bool should_collapse = !inside && hold == Hold::none;
            EXPECT_EQ(c.model().expanded(), !should_collapse)
                << "inside " << inside << " hold " << static_cast<int>(hold);
            EXPECT_FALSE(c.model().editing()) << "inside " << inside << " hold " << static_cast<int>(hold);
        }
    }
}

TEST_F(NotchControllerTest, LosingTheKeyboardBehavesAsAClickElsewhere) {
    activate();
    platform.mouse = far_away();
    controller.show();
    // resigned_key is the notice that the panel lost key status.
    controller.resigned_key();
    EXPECT_FALSE(controller.model().expanded());
    EXPECT_FALSE(controller.model().editing());
    // The keyboard is released with the still-shown flag, because the window stays up after
    // collapsing.
    EXPECT_EQ(platform.log.back(), "releaseFocus(shown)");
}

TEST_F(NotchControllerTest, EscapeCollapsesUnlessTheSettingsMenuIsOpen) {
    class Menu final : public SettingsMenu {
    public:
        void stop_tracking() override {}
    };
    activate();
    controller.show();
    ASSERT_TRUE(controller.model().open_settings_menu(std::make_shared<Menu>()));
    // Escape returns false while the open menu takes it, which leaves the panel expanded.
    EXPECT_FALSE(controller.escape_pressed());
    EXPECT_TRUE(controller.model().expanded());
    controller.model().settings_menu_closed(nullptr);  // not the open menu: still open
    ASSERT_TRUE(controller.model().settings_open());
    // After collapsing and showing again, nothing holds Escape, so it is handled and collapses the
    // panel.
    controller.model().collapse();
    controller.show();
    EXPECT_TRUE(controller.escape_pressed());
    EXPECT_FALSE(controller.model().expanded());
}

TEST_F(NotchControllerTest, LayoutFollowsTheScreenAndKeepsTheFrameWithoutOne) {
    activate();
    EXPECT_EQ(*platform.frame, (Rect{192, 549, 1056, 320}));
    // Without a notch the panel's top sits 6 points below the work area's top.
    const Rect pill = controller.model().geometry().panel_rect(false);
    EXPECT_EQ(pill.max_y(), 875 - 6);

    screens.screen = ScreenMetrics{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 0, 0};
    controller.layout();
    // Centred on the wider screen: 960, less half the 1024-point panel and the 16-point margin,
    // gives x 432.
    EXPECT_EQ(platform.frame->x, 1920 / 2 - 512 - 16);
    // With no screen, layout has nothing to place against and leaves the last frame as it was.
    screens.screen.reset();
    const Rect kept = *platform.frame;
    controller.layout();
    EXPECT_EQ(*platform.frame, kept);
}

TEST_F(NotchControllerTest, LaunchAnchorIsTakenFromThePanelAndCollapsesIt) {
    // A 1512-wide screen with a 200 x 32 camera housing.
    screens.screen = ScreenMetrics{{0, 0, 1512, 982}, {0, 0, 1512, 950}, 200, 32};
    EXPECT_FALSE(controller.launch_anchor());  // inactive
    activate();
    const NotchGeometry& geometry = controller.model().geometry();
    const Rect collapsed = geometry.panel_rect(false);
    auto anchor = controller.launch_anchor();
    ASSERT_TRUE(anchor);
    // Collapsed, the anchor is 24 points right of the pill's left edge, at its vertical middle.
    // The pill runs from 616 to 896 across and from 946 to 982 up, so the anchor is at (640, 964).
    EXPECT_EQ(anchor->point, (Point{collapsed.min_x() + 24, collapsed.mid_y()}));
    // The anchor also carries the metrics of the screen it was taken on.
    EXPECT_EQ(anchor->screen.frame, (Rect{0, 0, 1512, 982}));

    controller.show();
    const Rect expanded = geometry.panel_rect(true);
    anchor = controller.launch_anchor();
    ASSERT_TRUE(anchor);
    // Expanded, the anchor is the panel's centre raised 16 points. For the rect at (244, 650,
    // 1024, 332) that is (756, 816 - 16).
    EXPECT_EQ(anchor->point, (Point{expanded.mid_x(), expanded.mid_y() - 16}));
    // Taking the anchor collapsed the panel that show had expanded.
    EXPECT_FALSE(controller.model().expanded());

    // A panel that is not on screen gives no anchor, even while the controller is still active.
    platform.visible = false;
    EXPECT_FALSE(controller.launch_anchor());
}

}  // namespace
}  // namespace mireva::native::notch
