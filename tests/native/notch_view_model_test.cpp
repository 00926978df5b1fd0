// The panel's view model on virtual time: snapshots, expansion and its timers, search, selection, and the
// actions it sends to the core (and when it must stay silent).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native/virtual_scheduler.hpp"
#include "notch/notch_view_model.hpp"

namespace mireva::native::notch {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using virtual_time::VirtualScheduler;

NotchApp item(std::string id, bool launchable = true, bool starred = false) {
    return NotchApp{id, "App " + id, std::nullopt, starred, launchable, std::nullopt};
}

// Epoch 1; "b" cannot be opened, so selection skips it.
NotchSnapshot snapshot(std::uint64_t revision, std::uint64_t epoch = 1) {
    NotchSnapshot s;
    s.sessionEpoch = epoch;
    s.revision = revision;
    s.workspaceName = "Acme";
    s.apps = {item("a"), item("b", false), item("c")};
    s.completedLaunches = 0;
    return s;
}

class RecordingMenu final : public SettingsMenu {
public:
    std::function<void()> onStop;
    int stops = 0;
    void stopTracking() override {
        ++stops;
        if (onStop) onStop();
    }
};

class NotchViewModelTest : public ::testing::Test {
protected:
    NotchViewModelTest() {
        model.focusSearch = [this] { ++focusCalls; };
        model.releaseFocus = [this] { ++releaseCalls; };
        model.onExpansion = [this] { ++expansionCalls; };
        model.observe([this] { ++notifications; });
    }

    NotchViewModel::ActionCallback recorder() {
        return [this](const char* text) { actions.push_back(json::parse(text)); };
    }
    bool apply(NotchSnapshot s) { return model.applySnapshot(std::move(s), recorder()); }

    // Expanded, settled results, "a" selected.
    void openWithApps() {
        apply(snapshot(1));
        model.expand();
        ASSERT_EQ(model.selected(), 0);
        ASSERT_FALSE(model.resultsPending());
    }

    VirtualScheduler clock;
    bool reducedMotion = false;
    NotchViewModel model{clock, [this] { return reducedMotion; }};
    std::vector<json> actions;
    int focusCalls = 0;
    int releaseCalls = 0;
    int expansionCalls = 0;
    int notifications = 0;
};

TEST_F(NotchViewModelTest, StartsCollapsedAndEmpty) {
    EXPECT_FALSE(model.snapshot());
    EXPECT_FALSE(model.expanded());
    EXPECT_EQ(model.search(), "");
    EXPECT_EQ(model.selected(), -1);
    EXPECT_EQ(model.geometry().hostFrame, (Rect{192, 554, 1056, 320}));
    EXPECT_TRUE(model.visibleApps().empty());
    EXPECT_TRUE(model.resultsPending());
    EXPECT_FALSE(model.holdsOpen());
    // Nothing to address an action to yet.
    model.refreshAfterError();
    model.dismissNotice();
    EXPECT_TRUE(actions.empty());
}

TEST_F(NotchViewModelTest, SameSessionKeepsTheSelectedAppByIdNewSessionStartsOver) {
    NotchSnapshot first = snapshot(1);
    first.query = "a";
    EXPECT_TRUE(apply(first));
    EXPECT_EQ(model.search(), "a");  // a new session takes the core's query
    EXPECT_EQ(model.selected(), 0);
    model.moveSelection(+1);
    ASSERT_EQ(model.selectedApp()->id, "c");

    // Same session, new order: "c" stays selected although another app now comes first.
    NotchSnapshot reordered = snapshot(2);
    reordered.query = "a";
    reordered.apps = {item("x"), item("a"), item("c")};
    apply(reordered);
    EXPECT_EQ(model.selected(), 2);
    EXPECT_EQ(model.selectedApp()->id, "c");
    EXPECT_EQ(model.search(), "a");

    // A new session: search reset to its query, first launchable selected, the launch in flight forgotten,
    // focus given up, pending work gone.
    model.launchApp(item("c"));
    ASSERT_EQ(actions.size(), 1u);
    model.beginEditing();
    model.searchChanged("typed");
    const int releasesBefore = releaseCalls;
    NotchSnapshot next = snapshot(3, 2);
    next.query = "fresh";
    next.apps = {item("b", false), item("d"), item("c")};
    apply(next);
    EXPECT_EQ(model.search(), "fresh");
    EXPECT_EQ(model.selected(), 1) << "not the remembered \"c\"";
    EXPECT_FALSE(model.editing());
    EXPECT_EQ(releaseCalls, releasesBefore + 1);
    EXPECT_FALSE(model.launchingID());
    EXPECT_FALSE(model.launchCompletionStart());
    clock.advance(1s);
    EXPECT_EQ(actions.size(), 1u) << "the old session's search must not be sent";
}

TEST_F(NotchViewModelTest, StaleSnapshotIsDroppedButItsCallbackIsKept) {
    apply(snapshot(5));
    std::vector<std::string> second;
    EXPECT_FALSE(model.applySnapshot(snapshot(4), [&](const char* text) { second.emplace_back(text); }));
    EXPECT_EQ(model.snapshot()->revision, 5u);
    model.refreshAfterError();
    EXPECT_TRUE(actions.empty());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], R"({"action":"refresh","sessionEpoch":1})");

    // A late snapshot of the previous session after the next one began: dropped, and actions keep the new
    // session's epoch.
    apply(snapshot(6, 2));
    EXPECT_FALSE(apply(snapshot(5, 1)));
    model.refreshAfterError();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["sessionEpoch"], 2);
}

TEST_F(NotchViewModelTest, NewErrorOrNoticeExpandsTheSameOneDoesNot) {
    NotchSnapshot s = snapshot(1);
    s.error = "Offline";
    apply(s);
    EXPECT_TRUE(model.expanded());
    model.collapse();
    s.revision = 2;
    apply(s);
    EXPECT_FALSE(model.expanded()) << "the same error again";
    s.revision = 3;
    s.error = "Server error";
    apply(s);
    EXPECT_TRUE(model.expanded());
    model.collapse();
    s.revision = 4;
    s.notice = "Catalogue updated";
    apply(s);
    EXPECT_TRUE(model.expanded()) << "a new notice with the error unchanged";
    model.collapse();
    s.revision = 5;
    apply(s);
    EXPECT_FALSE(model.expanded());
}

TEST_F(NotchViewModelTest, LaunchIsSentOnceAndClearedWhenTheCoreReportsItDone) {
    struct Case {
        const char* name;
        bool busy;
        std::optional<std::string> error;
        std::optional<std::uint64_t> completed;
        bool cleared;
        bool collapsed;
    };
    const Case cases[] = {
        {"finished", false, std::nullopt, 1, true, true},
        {"finished while the page is busy", true, std::nullopt, 1, true, false},
        {"failed with an error", false, "Could not open", 0, true, false},
        {"not finished yet", false, std::nullopt, 0, false, false},
        {"count absent", false, std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualScheduler localClock;
        NotchViewModel m(localClock);
        std::vector<json> sent;
        auto record = [&](const char* text) { sent.push_back(json::parse(text)); };
        m.applySnapshot(snapshot(1), record);
        m.expand();
        m.launchApp(item("c"));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], json::parse(R"({"action":"launch","sessionEpoch":1,"fennelwickId":"c"})"));
        EXPECT_EQ(m.launchingID(), "c");
        EXPECT_EQ(m.launchCompletionStart(), 0u);
        EXPECT_TRUE(m.expanded()) << "the panel keeps its shape while the launch runs";

        NotchSnapshot after = snapshot(2);
        after.busy = c.busy;
        after.error = c.error;
        after.completedLaunches = c.completed;
        m.applySnapshot(after, record);
        EXPECT_EQ(!m.launchingID().has_value(), c.cleared);
        EXPECT_EQ(!m.launchCompletionStart().has_value(), c.cleared);
        EXPECT_EQ(!m.expanded(), c.collapsed);
    }
}

TEST_F(NotchViewModelTest, NothingIsSentWhileBusyLoadingLaunchingOrUnsettled) {
    struct Case {
        const char* name;
        std::function<void(NotchViewModel&, NotchSnapshot&)> setUp;
    };
    const Case cases[] = {
        {"busy", [](NotchViewModel&, NotchSnapshot& s) { s.busy = true; }},
        {"loading", [](NotchViewModel&, NotchSnapshot& s) { s.loading = true; }},
        {"results for another search", [](NotchViewModel& m, NotchSnapshot&) { m.searchChanged("other"); }},
        {"launch in flight", [](NotchViewModel& m, NotchSnapshot&) { m.launchApp(item("a")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualScheduler localClock;
        NotchViewModel m(localClock);
        int sent = 0;
        NotchSnapshot s = snapshot(1);
        m.applySnapshot(s, [](const char*) {});
        m.expand();
        s.revision = 2;
        c.setUp(m, s);
        m.applySnapshot(s, [&](const char*) { ++sent; });
        const int selected = m.selected();

        m.launchApp(item("c"));
        m.moveSelection(+1);
        EXPECT_TRUE(m.handleSearchCommand(SearchCommand::MoveDown));
        EXPECT_TRUE(m.handleSearchCommand(SearchCommand::InsertNewline));
        m.refreshFromHeader();
        m.askAgent();
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(m.selected(), selected);
        EXPECT_FALSE(m.agentAvailable());
        EXPECT_TRUE(m.expanded());

        // "Try again" after an error asks regardless.
        m.refreshAfterError();
        EXPECT_EQ(sent, 1);
    }
}

TEST_F(NotchViewModelTest, WrongOrUnlaunchableAppIsNotLaunched) {
    openWithApps();
    model.launchApp(item("b"));        // listed but cannot be opened
    model.launchApp(item("missing"));  // not in the list
    EXPECT_TRUE(actions.empty());
    EXPECT_FALSE(model.launchingID());
    // The id decides, not the caller's copy of the flags.
    NotchApp stale = item("a", false);
    model.launchApp(stale);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["fennelwickId"], "a");
}

TEST_F(NotchViewModelTest, ActionsCarryTheShownSessionsEpoch) {
    NotchSnapshot s = snapshot(1, 77);
    s.notice = "Moved";
    s.error = "Offline";
    apply(s);
    model.dismissNotice();
    model.refreshAfterError();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], json::parse(R"({"action":"dismiss-notice","sessionEpoch":77})"));
    EXPECT_EQ(actions[1], json::parse(R"({"action":"refresh","sessionEpoch":77})"));
    s = snapshot(2, 77);
    apply(s);
    model.refreshFromHeader();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[2], json::parse(R"({"action":"refresh","sessionEpoch":77})"));
}

TEST_F(NotchViewModelTest, TypingBurstSendsOneSearchWithTheWholeText) {
    apply(snapshot(1));
    for (const char* text : {"q", "qu", "qua", "quar", " quart "}) {
        model.searchChanged(text);
        EXPECT_EQ(model.selected(), -1);
        clock.advance(100ms);
    }
    EXPECT_TRUE(actions.empty());
    clock.advance(79ms);
    EXPECT_TRUE(actions.empty()) << "179 ms after the last edit";
    clock.advance(1ms);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], json::parse(R"({"action":"search","sessionEpoch":1,"query":" quart "})"));
    clock.advance(1s);
    EXPECT_EQ(actions.size(), 1u);

    // The field's text is cut to the limit before it is stored and sent.
    model.searchChanged(std::string(250, 'x'));
    EXPECT_EQ(model.search().size(), 200u);
    clock.advance(180ms);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1]["query"].get<std::string>().size(), 200u);
}

TEST_F(NotchViewModelTest, KeyboardCommands) {
    struct Case {
        SearchCommand command;
        std::string search;  // the field's text when the command arrives
        bool handled;
        int selectedAfter;  // from "a" at 0; "b" at 1 cannot be opened, "c" at 2, "d" at 3
    };
    const Case cases[] = {
        {SearchCommand::MoveDown, "", true, 2},
        {SearchCommand::MoveUp, "", true, 3},  // wraps to the last launchable
        {SearchCommand::MoveRight, "", true, 2},
        {SearchCommand::MoveLeft, "", true, 3},
        {SearchCommand::MoveWordRight, "", true, 2},
        {SearchCommand::MoveWordLeft, "", true, 3},
        {SearchCommand::MoveRight, "ab", false, 0},  // the caret moves instead
        {SearchCommand::MoveLeft, "ab", false, 0},
        {SearchCommand::MoveDown, "ab", true, 2},
        {SearchCommand::MoveWordLeft, "ab", true, 3},
        {SearchCommand::Other, "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.command) << " with '" << c.search << "'");
        VirtualScheduler localClock;
        NotchViewModel m(localClock);
        NotchSnapshot s = snapshot(1);
        s.query = c.search;
        s.apps.push_back(item("d"));
        m.applySnapshot(s, [](const char*) {});
        m.expand();
        m.searchChanged(c.search);
        m.moveSelection(-1);
        m.moveSelection(+1);  // wraps back to "a"
        ASSERT_EQ(m.selected(), 0);
        EXPECT_EQ(m.handleSearchCommand(c.command), c.handled);
        EXPECT_EQ(m.selected(), c.selectedAfter);
    }

    // Down, down, up, then Return launches the app arrived at; Escape collapses.
    openWithApps();
    model.handleSearchCommand(SearchCommand::MoveDown);
    model.handleSearchCommand(SearchCommand::MoveDown);
    model.handleSearchCommand(SearchCommand::MoveUp);
    EXPECT_TRUE(model.handleSearchCommand(SearchCommand::InsertNewline));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], json::parse(R"({"action":"launch","sessionEpoch":1,"fennelwickId":"c"})"));
    EXPECT_TRUE(model.handleSearchCommand(SearchCommand::CancelOperation));
    EXPECT_FALSE(model.expanded());
}

TEST_F(NotchViewModelTest, ReturnWithoutASelectedAppIsConsumedAndSendsNothing) {
    NotchSnapshot s = snapshot(1);
    s.apps = {item("b", false)};
    apply(s);
    model.expand();
    EXPECT_EQ(model.selected(), -1);
    EXPECT_TRUE(model.handleSearchCommand(SearchCommand::InsertNewline));
    model.moveSelection(+1);
    EXPECT_EQ(model.selected(), -1);
    EXPECT_TRUE(actions.empty());
}

TEST_F(NotchViewModelTest, AgentGoesWithTheSelectedAppOrWithoutOne) {
    openWithApps();
    model.askAgent();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], json::parse(R"({"action":"agent","sessionEpoch":1,"fennelwickId":"a"})"));
    EXPECT_FALSE(model.expanded());

    // Collapsed: not available.
    model.askAgent();
    EXPECT_EQ(actions.size(), 1u);

    NotchSnapshot none = snapshot(2);
    none.apps = {item("b", false)};
    apply(none);
    model.expand();
    EXPECT_TRUE(model.agentAvailable());
    model.askAgent();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1], json::parse(R"({"action":"agent","sessionEpoch":1})"));

    // Launchable apps but none selected (after a search edit): not available.
    NotchSnapshot some = snapshot(3);
    apply(some);
    model.expand();
    model.searchChanged("");
    EXPECT_EQ(model.selected(), -1);
    EXPECT_FALSE(model.agentAvailable());
}

TEST_F(NotchViewModelTest, HoverExpandsAfterATenthLeavingCollapsesAfterTheCloseDelay) {
    apply(snapshot(1));
    model.setPointerInside(true);
    clock.advance(99ms);
    EXPECT_FALSE(model.expanded());
    clock.advance(1ms);
    EXPECT_TRUE(model.expanded());

    model.setPointerInside(false);
    clock.advance(279ms);
    EXPECT_TRUE(model.expanded());
    clock.advance(1ms);
    EXPECT_FALSE(model.expanded());

    // Back inside before the delay ends: it stays open.
    model.setPointerInside(true);
    clock.advance(100ms);
    model.setPointerInside(false);
    clock.advance(200ms);
    model.setPointerInside(true);
    clock.advance(1s);
    EXPECT_TRUE(model.expanded());

    // A pass over the panel shorter than the hover delay does not open it.
    model.collapse();
    model.setPointerInside(false);
    clock.advance(1s);
    model.setPointerInside(true);
    clock.advance(50ms);
    model.setPointerInside(false);
    clock.advance(1s);
    EXPECT_FALSE(model.expanded());
    EXPECT_EQ(clock.pending(), 0);
}

TEST_F(NotchViewModelTest, LeavingDoesNotCollapseWhileSomethingHoldsItOpen) {
    struct Case {
        const char* name;
        std::function<void(NotchViewModel&, NotchSnapshot&)> hold;
    };
    auto menu = std::make_shared<RecordingMenu>();
    const Case cases[] = {
        {"editing", [](NotchViewModel& m, NotchSnapshot&) { m.beginEditing(); }},
        {"settings menu", [&](NotchViewModel& m, NotchSnapshot&) { ASSERT_TRUE(m.openSettingsMenu(menu)); }},
        {"error", [](NotchViewModel&, NotchSnapshot& s) { s.error = "Offline"; }},
        {"notice", [](NotchViewModel&, NotchSnapshot& s) { s.notice = "Moved"; }},
        {"busy", [](NotchViewModel&, NotchSnapshot& s) { s.busy = true; }},
        {"launching", [](NotchViewModel& m, NotchSnapshot&) { m.launchApp(item("a")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualScheduler localClock;
        NotchViewModel m(localClock);
        NotchSnapshot s = snapshot(1);
        m.applySnapshot(s, [](const char*) {});
        m.setPointerInside(true);
        localClock.advance(100ms);
        ASSERT_TRUE(m.expanded());
        s.revision = 2;
        c.hold(m, s);
        m.applySnapshot(s, [](const char*) {});
        m.setPointerInside(false);
        localClock.advance(1s);
        EXPECT_TRUE(m.expanded());
    }
}

TEST_F(NotchViewModelTest, AfterCollapsingUnderThePointerHoverWaitsForAnExit) {
    apply(snapshot(1));
    model.setPointerInside(true);
    clock.advance(100ms);
    model.setPointerInside(false);
    model.setPointerInside(true);
    model.handleSearchCommand(SearchCommand::CancelOperation);  // Escape with the pointer over the panel
    EXPECT_FALSE(model.expanded());
    EXPECT_TRUE(model.suppressHoverUntilExit());
    clock.advance(1s);
    EXPECT_FALSE(model.expanded()) << "neither the old hover nor the close timer may reopen it";
    model.setPointerInside(true);  // no change: still inside
    clock.advance(1s);
    EXPECT_FALSE(model.expanded());

    model.setPointerInside(false);
    EXPECT_FALSE(model.suppressHoverUntilExit());
    model.setPointerInside(true);
    clock.advance(100ms);
    EXPECT_TRUE(model.expanded());
}

TEST_F(NotchViewModelTest, CollapseDismissesTheSettingsMenu) {
    openWithApps();
    auto menu = std::make_shared<RecordingMenu>();
    ASSERT_TRUE(model.openSettingsMenu(menu));
    model.collapse();  // the menu goes with the panel
    EXPECT_EQ(menu->stops, 1);
    EXPECT_FALSE(model.settingsOpen());
    EXPECT_FALSE(model.openSettingsMenu(menu)) << "collapsed";
}

TEST_F(NotchViewModelTest, OpeningTheSettingsMenuDropsPendingHoverAndCloseButNotTheSearchPause) {
    struct Case {
        const char* name;
        std::function<void()> pointer;  // leaves one piece of pointer work pending
    } cases[] = {
        {"hover pending", [&] { model.setPointerInside(true); }},
        {"close pending",
         [&] {
             model.setPointerInside(true);
             clock.advance(100ms);
             model.setPointerInside(false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.resetForHide();
        openWithApps();
        c.pointer();
        model.searchChanged("a");
        ASSERT_EQ(clock.pending(), 2);
        ASSERT_TRUE(model.openSettingsMenu(std::make_shared<RecordingMenu>()));
        EXPECT_EQ(clock.pending(), 1) << "only the search's pause is left";
        actions.clear();
        clock.advance(180ms);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0]["action"], "search");
        EXPECT_EQ(clock.pending(), 0);
    }
}

TEST_F(NotchViewModelTest, SettingsMenuClosingCollapsesOnlyWhenNothingHoldsTheTab) {
    openWithApps();
    auto menu = std::make_shared<RecordingMenu>();
    ASSERT_TRUE(model.openSettingsMenu(menu));
    EXPECT_FALSE(model.openSettingsMenu(std::make_shared<RecordingMenu>())) << "already open";
    EXPECT_TRUE(model.holdsOpen());

    model.setPointerInside(true);
    model.settingsMenuClosed(menu.get());
    EXPECT_FALSE(model.settingsOpen());
    EXPECT_TRUE(model.expanded()) << "pointer inside";

    ASSERT_TRUE(model.openSettingsMenu(menu));
    model.setPointerInside(false);
    clock.advance(1s);
    EXPECT_TRUE(model.expanded()) << "the open menu holds it";
    model.settingsMenuClosed(std::make_shared<RecordingMenu>().get());  // an older menu: ignored
    EXPECT_TRUE(model.settingsOpen());
    model.settingsMenuClosed(menu.get());
    EXPECT_FALSE(model.expanded());

    // Dismissing a menu reports it closed from inside the dismissal; the model has already let go of it.
    model.expand();
    ASSERT_TRUE(model.openSettingsMenu(menu));
    menu->onStop = [&] { model.settingsMenuClosed(menu.get()); };
    NotchSnapshot other = snapshot(2, 9);
    apply(other);
    EXPECT_EQ(menu->stops, 1);
    EXPECT_FALSE(model.settingsOpen());
}

TEST_F(NotchViewModelTest, EditingExpansionHooksAndAnimations) {
    apply(snapshot(1));
    model.beginEditing();
    EXPECT_TRUE(model.expanded());
    EXPECT_TRUE(model.editing());
    EXPECT_EQ(focusCalls, 1);
    EXPECT_EQ(expansionCalls, 1);
    EXPECT_EQ(model.expansionAnimation(), (SpringAnimation{0.42, 0.86}));

    model.beginEditingIfIdle();  // already editing
    EXPECT_EQ(focusCalls, 1);
    model.expand();  // already expanded: no second report
    EXPECT_EQ(expansionCalls, 1);

    const int releases = releaseCalls;
    model.collapse();
    EXPECT_FALSE(model.editing());
    EXPECT_EQ(releaseCalls, releases + 1);
    EXPECT_EQ(expansionCalls, 2);
    EXPECT_EQ(model.expansionAnimation(), (SpringAnimation{0.36, 0.86}));
    model.collapse();  // already collapsed: the slower spring, no focus to give up
    EXPECT_EQ(model.expansionAnimation(), (SpringAnimation{0.42, 0.86}));
    EXPECT_EQ(releaseCalls, releases + 1);

    model.beginEditingIfIdle();  // collapsed: a click there does not start editing
    EXPECT_FALSE(model.editing());
    model.expand();
    model.beginEditingIfIdle();
    EXPECT_TRUE(model.editing());

    reducedMotion = true;
    model.collapse();
    EXPECT_FALSE(model.expansionAnimation());
    model.expand();
    EXPECT_FALSE(model.expansionAnimation());
}

TEST_F(NotchViewModelTest, ObserversHearOncePerChangingOperation) {
    apply(snapshot(1));
    EXPECT_EQ(notifications, 1);
    model.beginEditing();  // expand + editing: one notification
    EXPECT_EQ(notifications, 2);
    model.expand();  // nothing changes
    model.setPointerInside(true);
    EXPECT_EQ(notifications, 2);
    EXPECT_FALSE(apply(snapshot(1)));  // dropped by the gate
    EXPECT_EQ(notifications, 2);
    model.searchChanged("x");
    EXPECT_EQ(notifications, 3);
}

TEST_F(NotchViewModelTest, EveryUpdateReplacesTheCallbackEvenWithNone) {
    apply(snapshot(1));
    model.expand();
    model.applySnapshot(snapshot(2), nullptr);
    EXPECT_FALSE(model.hasActionCallback());
    model.launchApp(item("a"));
    model.refreshAfterError();
    model.searchChanged("abc");
    clock.advance(1s);
    EXPECT_TRUE(actions.empty()) << "the replaced callback must not be called";
}

TEST_F(NotchViewModelTest, UnencodableTextIsNotSent) {
    apply(snapshot(1));
    model.searchChanged("\xC3\x28");  // invalid UTF-8 cannot be written as JSON
    clock.advance(180ms);
    EXPECT_TRUE(actions.empty());
}

TEST_F(NotchViewModelTest, HideResetsAllButGeometryUpdateAndHooks) {
    const NotchGeometry notched({0, 0, 1512, 982}, {0, 0, 1512, 950}, 200, 32);
    model.setGeometry(notched);
    int restarts = 0;
    model.setReadyUpdate(std::string("2.4.0"), [&] { ++restarts; });
    openWithApps();
    model.beginEditing();
    model.launchApp(item("a"));
    model.setPointerInside(true);
    model.searchChanged("pending");

    model.resetForHide();
    EXPECT_FALSE(model.snapshot());
    EXPECT_FALSE(model.expanded());
    EXPECT_FALSE(model.editing());
    EXPECT_EQ(model.search(), "");
    EXPECT_EQ(model.selected(), -1);
    EXPECT_FALSE(model.launchingID());
    EXPECT_FALSE(model.launchCompletionStart());
    EXPECT_FALSE(model.pointerInside());
    EXPECT_FALSE(model.hasActionCallback());
    EXPECT_FALSE(model.gate().revision);
    EXPECT_EQ(model.geometry(), notched);
    EXPECT_EQ(model.updateVersion(), "2.4.0");
    ASSERT_TRUE(model.restartForUpdate());
    model.restartForUpdate()();
    EXPECT_EQ(restarts, 1);
    clock.advance(1s);
    EXPECT_EQ(actions.size(), 1u) << "only the launch; the pending search died with the hide";

    // The gate is empty again: any revision is accepted.
    EXPECT_TRUE(apply(snapshot(0)));
    // The panel's hooks still reach it: editing takes the keyboard and reports the expansion, collapsing gives
    // the keyboard back.
    const int focused = focusCalls, released = releaseCalls, expansions = expansionCalls;
    model.beginEditing();
    EXPECT_EQ(focusCalls, focused + 1);
    EXPECT_EQ(expansionCalls, expansions + 1);
    model.collapse();
    EXPECT_EQ(releaseCalls, released + 1);
    EXPECT_EQ(expansionCalls, expansions + 2);
}

TEST_F(NotchViewModelTest, ReadyUpdateNeedsAFullVersion) {
    model.setReadyUpdate(std::string("1.2.3"), [] {});
    EXPECT_EQ(model.updateVersion(), "1.2.3");
    EXPECT_TRUE(model.restartForUpdate());
    model.setReadyUpdate(std::string("1.2"), [] {});
    EXPECT_FALSE(model.updateVersion());
    EXPECT_FALSE(model.restartForUpdate());
    model.setReadyUpdate(std::nullopt, [] {});
    EXPECT_FALSE(model.restartForUpdate());
}

TEST(NotchViewModelLifetime, PendingWorkOutlivingTheModelDoesNothing) {
    VirtualScheduler clock;
    int sent = 0;
    {
        NotchViewModel model(clock);
        model.applySnapshot(snapshot(1), [&](const char*) { ++sent; });
        model.setPointerInside(true);
        model.searchChanged("abc");
        model.setPointerInside(false);
        EXPECT_GT(clock.pending(), 0);
    }
    EXPECT_EQ(clock.pending(), 0);
    clock.advance(1s);
    EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace mireva::native::notch
