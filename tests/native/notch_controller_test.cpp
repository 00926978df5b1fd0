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
using virtual_time::VirtualScheduler;

class FakeScreens final : public ScreenProvider {
public:
    std::optional<ScreenMetrics> screen = ScreenMetrics{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 0, 0};
    std::optional<ScreenMetrics> firstScreen() const override { return screen; }
};

class RecordingPlatform final : public PanelPlatform {
public:
    std::vector<std::string> log;
    std::optional<Rect> frame;
    bool visible = false;
    bool ignoresMouse = true;
    std::optional<Point> mouse;
    bool monitors = false;
    bool key = false;
    bool becomesKey = true;
    std::function<void()> onCancelLaunches;

    void setFrame(const Rect& hostFrame) override { frame = hostFrame; }
    void orderFront() override {
        log.push_back("orderFront");
        visible = true;
    }
    void orderOut() override {
        log.push_back("orderOut");
        visible = false;
    }
    bool isVisible() const override { return visible; }
    void setIgnoresMouse(bool ignores) override { ignoresMouse = ignores; }
    std::optional<Point> mouseLocation() const override { return mouse; }
    // The panel becomes key when it asks for the keyboard, unless a test holds that back.
    void takeKeyboard() override {
        log.push_back("takeKeyboard");
        key = becomesKey;
    }
    bool isKey() const override { return key; }
    void focusSearchField() override { log.push_back("focusSearchField"); }
    void releaseFocus(bool stillShown) override { log.push_back(stillShown ? "releaseFocus(shown)" : "releaseFocus"); }
    void installMonitors() override {
        log.push_back("installMonitors");
        monitors = true;
    }
    void removeMonitors() override {
        log.push_back("removeMonitors");
        monitors = false;
    }
    void cancelAllLaunches() override {
        log.push_back("cancelAllLaunches");
        if (onCancelLaunches) onCancelLaunches();
    }
};

std::string snapshotJson(std::uint64_t revision, const json& extra = json::object()) {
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
    NotchViewModel::ActionCallback recorder(std::vector<json>& into) {
        return [&into](const char* text) { into.push_back(json::parse(text)); };
    }
    void activate(const json& extra = json::object()) {
        ASSERT_TRUE(controller.update(snapshotJson(1, extra).c_str(), recorder(actions)));
        platform.log.clear();
    }
    // A point inside the collapsed pill of the default 1440 x 900 screen, in screen coordinates.
    static Point insidePill() { return {720, 852}; }
    static Point farAway() { return {50, 100}; }

    VirtualScheduler clock;
    FakeScreens screens;
    RecordingPlatform platform;
    NotchController controller{clock, screens, platform};
    std::vector<json> actions;
};

TEST_F(NotchControllerTest, UpdateRefusesWhatIsNotASnapshotAndChangesNothing) {
    activate();
    const std::string truncated = snapshotJson(2).substr(0, 40);
    std::string invalid = snapshotJson(3);
    invalid.replace(invalid.find("Acme"), 4, "\xC3\x28me");
    std::vector<json> other;
    for (const char* text :
         {static_cast<const char*>(nullptr), truncated.c_str(), invalid.c_str(), "", "[]", "{\"revision\":5}"}) {
        EXPECT_FALSE(controller.update(text, recorder(other))) << (text ? text : "NULL");
    }
    EXPECT_EQ(controller.model().snapshot()->revision, 1u);
    // The callback was not replaced: actions still reach the first one.
    controller.model().expand();
    controller.model().refreshFromHeader();
    EXPECT_TRUE(other.empty());
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["action"], "refresh");
}

TEST_F(NotchControllerTest, FirstUpdateActivatesEvenWhenTheGateDropsIt) {
    // The model already holds revision 9 (applied around the controller), so the gate drops revision 3;
    // the first update still puts the panel up.
    NotchSnapshot seen = *readNotchSnapshot(snapshotJson(9)).snapshot;
    ASSERT_TRUE(controller.model().applySnapshot(seen, nullptr));
    EXPECT_FALSE(controller.active());
    platform.log.clear();

    EXPECT_TRUE(controller.update(snapshotJson(3).c_str(), recorder(actions)));
    EXPECT_TRUE(controller.active());
    EXPECT_EQ(platform.log, (std::vector<std::string>{"installMonitors", "orderFront"}));
    ASSERT_TRUE(platform.frame);
    EXPECT_EQ(*platform.frame, (Rect{192, 549, 1056, 320}));

    // Already active: a stale snapshot is answered true and changes nothing.
    platform.log.clear();
    EXPECT_TRUE(controller.update(snapshotJson(2).c_str(), recorder(actions)));
    EXPECT_EQ(controller.model().snapshot()->revision, 9u);
    EXPECT_TRUE(controller.model().hasActionCallback());
    EXPECT_TRUE(platform.log.empty());
}

TEST_F(NotchControllerTest, HideRunsInOrderAndResetsAllButTheReadyUpdate) {
    activate();
    int restarts = 0;
    controller.setUpdate("1.4.0", [&] { ++restarts; });
    controller.show();
    ASSERT_TRUE(controller.model().editing());
    bool activeWhileCancelling = false;
    bool snapshotWhileCancelling = false;
    platform.onCancelLaunches = [&] {
        activeWhileCancelling = controller.active();
        snapshotWhileCancelling = controller.model().snapshot().has_value();
    };
    platform.log.clear();

    controller.hide();
    // Launches end first, while the panel is still the active one, the keyboard goes before the window
    // leaves, and the monitors go last.
    EXPECT_EQ(platform.log,
              (std::vector<std::string>{"cancelAllLaunches", "releaseFocus", "orderOut", "removeMonitors"}));
    EXPECT_TRUE(activeWhileCancelling);
    EXPECT_TRUE(snapshotWhileCancelling);
    EXPECT_FALSE(controller.active());
    EXPECT_FALSE(controller.model().expanded());
    EXPECT_FALSE(controller.model().editing());
    EXPECT_FALSE(controller.model().snapshot());
    EXPECT_FALSE(controller.model().hasActionCallback());
    EXPECT_EQ(controller.model().updateVersion(), "1.4.0");
    ASSERT_TRUE(controller.model().restartForUpdate());
    controller.model().restartForUpdate()();
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(controller.launchAnchor());

    // Inactive: show does nothing; the gate was emptied, so a lower revision is taken.
    platform.log.clear();
    controller.show();
    EXPECT_TRUE(platform.log.empty());
    EXPECT_FALSE(controller.model().expanded());
    std::vector<json> later;
    ASSERT_TRUE(controller.update(snapshotJson(0).c_str(), recorder(later)));
    ASSERT_TRUE(controller.model().snapshot());
    EXPECT_EQ(controller.model().snapshot()->revision, 0u);
}

TEST_F(NotchControllerTest, ReadyUpdateNeedsAFullUtf8Version) {
    struct Case {
        const char* version;
        bool withCallback;
        std::optional<std::string> expectedVersion;
        bool expectedCallback;
    };
    const Case cases[] = {
        {"1.2.3", true, "1.2.3", true},          {"1.2.3", false, "1.2.3", false},
        {"1.2", true, std::nullopt, false},      {"v1.2.3", true, std::nullopt, false},
        {"1.2.\xff", true, std::nullopt, false}, {nullptr, true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        controller.setUpdate("9.9.9", [] {});
        controller.setUpdate(c.version, c.withCallback ? NotchController::RestartCallback([] {}) : nullptr);
        EXPECT_EQ(controller.model().updateVersion(), c.expectedVersion) << (c.version ? c.version : "NULL");
        EXPECT_EQ(static_cast<bool>(controller.model().restartForUpdate()), c.expectedCallback)
            << (c.version ? c.version : "NULL");
    }
}

TEST_F(NotchControllerTest, ShowBringsThePanelUpWithTheKeyboardInTheSearchField) {
    activate();
    platform.mouse = farAway();
    screens.screen->visibleFrame = {0, 0, 1440, 860};  // a bar appeared since the last layout
    controller.show();
    EXPECT_EQ(platform.log, (std::vector<std::string>{"orderFront", "takeKeyboard"}));
    EXPECT_TRUE(controller.model().expanded());
    EXPECT_TRUE(controller.model().editing());
    EXPECT_EQ(platform.frame->y, 534);  // laid out again for the new work area
    // Focus takes clicks even with the pointer away from the outline.
    EXPECT_FALSE(platform.ignoresMouse);
    // The caret goes into the field on the next turn.
    clock.advance(0ms);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"orderFront", "takeKeyboard", "focusSearchField"}));
}

// The field takes the caret on the next turn, and only while the panel is still in use, still editing and the
// key window; a panel that becomes key later (as on X11) gets it then, under the same conditions.
TEST_F(NotchControllerTest, TheSearchFieldGetsTheCaretOnTheNextTurnOnlyIfTheHandOffStillHolds) {
    struct Case {
        const char* name;
        bool becomesKeyAtOnce;
        std::function<void(NotchController&, RecordingPlatform&)> meanwhile;  // before the next turn
        std::function<void(NotchController&, RecordingPlatform&)> later;      // after it
        bool focused;
    } cases[] = {
        {"still editing and key", true, {}, {}, true},
        {"editing ended", true, [](NotchController& c, RecordingPlatform&) { c.model().endEditing(); }, {}, false},
        {"collapsed", true, [](NotchController& c, RecordingPlatform&) { c.model().collapse(); }, {}, false},
        {"hidden", true, [](NotchController& c, RecordingPlatform&) { c.hide(); }, {}, false},
        {"not key on the next turn, key later", false, {},
         [](NotchController& c, RecordingPlatform& p) {
             p.key = true;
             c.becameKey();
         },
         true},
        {"key only after editing ended", false, {},
         [](NotchController& c, RecordingPlatform& p) {
             c.model().endEditing();
             p.key = true;
             c.becameKey();
         },
         false},
        {"never key", false, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.hide();
        activate();
        platform.key = false;
        platform.becomesKey = c.becomesKeyAtOnce;
        controller.show();
        EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), "focusSearchField"), 0) << "at once";
        if (c.meanwhile) c.meanwhile(controller, platform);
        clock.advance(0ms);
        if (c.later) c.later(controller, platform);
        clock.advance(1s);
        EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), "focusSearchField"), c.focused ? 1 : 0);
    }
}

TEST_F(NotchControllerTest, PointerDecidesWhetherThePanelTakesClicks) {
    activate();
    platform.mouse = insidePill();
    controller.updatePointer();
    EXPECT_FALSE(platform.ignoresMouse);
    EXPECT_TRUE(controller.model().pointerInside());
    clock.advance(100ms);
    EXPECT_TRUE(controller.model().expanded());  // hovering expands

    platform.mouse = farAway();
    controller.updatePointer();
    EXPECT_TRUE(platform.ignoresMouse);
    EXPECT_FALSE(controller.model().pointerInside());
    clock.advance(280ms);
    EXPECT_FALSE(controller.model().expanded());

    platform.mouse.reset();  // no pointer on any screen
    controller.updatePointer();
    EXPECT_TRUE(platform.ignoresMouse);
}

TEST_F(NotchControllerTest, ClickElsewhereCollapsesOnlyWhenNothingHoldsThePanel) {
    enum class Hold { None, Settings, Busy, Launching, Error, Notice };
    class Menu final : public SettingsMenu {
    public:
        void stopTracking() override {}
    };
    for (const bool inside : {false, true}) {
        for (const Hold hold : {Hold::None, Hold::Settings, Hold::Busy, Hold::Launching, Hold::Error, Hold::Notice}) {
            VirtualScheduler localClock;
            RecordingPlatform localPlatform;
            NotchController c(localClock, screens, localPlatform);
            json extra = json::object();
            if (hold == Hold::Busy) extra["busy"] = true;
            if (hold == Hold::Error) extra["error"] = "Could not load";
            if (hold == Hold::Notice) extra["notice"] = "Read only";
            std::vector<json> sent;
            ASSERT_TRUE(c.update(snapshotJson(1, extra).c_str(), recorder(sent)));
            c.show();
            if (hold == Hold::Settings) {
                ASSERT_TRUE(c.model().openSettingsMenu(std::make_shared<Menu>()));
            }
            if (hold == Hold::Launching) {
                ASSERT_TRUE(c.model().handleSearchCommand(SearchCommand::InsertNewline));
                ASSERT_TRUE(c.model().launchingID());
            }
            localPlatform.mouse = inside ? insidePill() : farAway();

            c.globalClick();
            const bool shouldCollapse = !inside && hold == Hold::None;
            EXPECT_EQ(c.model().expanded(), !shouldCollapse)
                << "inside " << inside << " hold " << static_cast<int>(hold);
            EXPECT_FALSE(c.model().editing()) << "inside " << inside << " hold " << static_cast<int>(hold);
        }
    }
}

TEST_F(NotchControllerTest, LosingTheKeyboardBehavesAsAClickElsewhere) {
    activate();
    platform.mouse = farAway();
    controller.show();
    controller.resignedKey();
    EXPECT_FALSE(controller.model().expanded());
    EXPECT_FALSE(controller.model().editing());
    EXPECT_EQ(platform.log.back(), "releaseFocus(shown)");
}

TEST_F(NotchControllerTest, EscapeCollapsesUnlessTheSettingsMenuIsOpen) {
    class Menu final : public SettingsMenu {
    public:
        void stopTracking() override {}
    };
    activate();
    controller.show();
    ASSERT_TRUE(controller.model().openSettingsMenu(std::make_shared<Menu>()));
    EXPECT_FALSE(controller.escapePressed());
    EXPECT_TRUE(controller.model().expanded());
    controller.model().settingsMenuClosed(nullptr);  // not the open menu: still open
    ASSERT_TRUE(controller.model().settingsOpen());
    controller.model().collapse();
    controller.show();
    EXPECT_TRUE(controller.escapePressed());
    EXPECT_FALSE(controller.model().expanded());
}

TEST_F(NotchControllerTest, LayoutFollowsTheScreenAndKeepsTheFrameWithoutOne) {
    activate();
    EXPECT_EQ(*platform.frame, (Rect{192, 549, 1056, 320}));
    // Without a notch the panel's top sits 6 points below the work area's top.
    const Rect pill = controller.model().geometry().panelRect(false);
    EXPECT_EQ(pill.maxY(), 875 - 6);

    screens.screen = ScreenMetrics{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 0, 0};
    controller.layout();
    EXPECT_EQ(platform.frame->x, 1920 / 2 - 512 - 16);
    screens.screen.reset();
    const Rect kept = *platform.frame;
    controller.layout();
    EXPECT_EQ(*platform.frame, kept);
}

TEST_F(NotchControllerTest, LaunchAnchorIsTakenFromThePanelAndCollapsesIt) {
    // A 1512-wide screen with a 200 x 32 camera housing.
    screens.screen = ScreenMetrics{{0, 0, 1512, 982}, {0, 0, 1512, 950}, 200, 32};
    EXPECT_FALSE(controller.launchAnchor());  // inactive
    activate();
    const NotchGeometry& geometry = controller.model().geometry();
    const Rect collapsed = geometry.panelRect(false);
    auto anchor = controller.launchAnchor();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->point, (Point{collapsed.minX() + 24, collapsed.midY()}));
    EXPECT_EQ(anchor->screen.frame, (Rect{0, 0, 1512, 982}));

    controller.show();
    const Rect expanded = geometry.panelRect(true);
    anchor = controller.launchAnchor();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->point, (Point{expanded.midX(), expanded.midY() - 16}));
    EXPECT_FALSE(controller.model().expanded());

    platform.visible = false;
    EXPECT_FALSE(controller.launchAnchor());
}

}  // namespace
}  // namespace mireva::native::notch
