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
using test::VirtualScheduler;

// Builds a catalogue entry whose display name is "App " plus the id; entries are launchable and
// unstarred unless a test says otherwise.
NotchApp item(std::string id, bool launchable = true, bool starred = false) {
    return NotchApp{id, "App " + id, std::nullopt, starred, launchable, std::nullopt};
}

// Epoch 1; "b" cannot be opened, so selection skips it.
NotchSnapshot snapshot(std::uint64_t revision, std::uint64_t epoch = 1) {
    NotchSnapshot s;
    s.session_epoch = epoch;
    s.revision = revision;
    s.workspace_name = "Acme";
    s.apps = {item("a"), item("b", false), item("c")};
    // A zero count gives a launch started on this snapshot a completion baseline of 0, which the
    // launch test checks before feeding in a higher count.
    s.completed_launches = 0;
    return s;
}

// Counts how often the model stops the menu and can run a hook inside that call, so a test can
// report the menu closed from within its own dismissal.
class RecordingMenu final : public SettingsMenu {
public:
    std::function<void()> on_stop;
    int stops = 0;
    void stop_tracking() override {
        ++stops;
        if (on_stop) on_stop();
    }
};

// Every panel hook and one observer are wired to counters, so tests can check how often the model
// asked for focus, gave it up, reported an expansion or notified observers.
class NotchViewModelTest : public ::testing::Test {
protected:
    NotchViewModelTest() {
        model.focus_search = [this] { ++focus_calls; };
        model.release_focus = [this] { ++release_calls; };
        model.on_expansion = [this] { ++expansion_calls; };
        model.observe([this] { ++notifications; });
    }

    // Each sent action is parsed as JSON, and json::parse throws on malformed text, so an action
    // that is not valid JSON fails the test instead of being recorded.
    NotchViewModel::ActionCallback recorder() {
        return [this](const char* text) { actions.push_back(json::parse(text)); };
    }
    // Every call hands over a fresh recorder, because each accepted or rejected snapshot replaces
    // the model's callback; the result says whether the gate accepted the snapshot.
    bool apply(NotchSnapshot s) { return model.apply_snapshot(std::move(s), recorder()); }

    // Expanded, settled results, "a" selected.
    void open_with_apps() {
        // ASSERT inside this void helper returns only from the helper, so a failed precondition is
        // reported but the calling test keeps running.
        apply(snapshot(1));
        model.expand();
        ASSERT_EQ(model.selected(), 0);
        ASSERT_FALSE(model.results_pending());
    }

    // The clock and the flag are declared before the model so they already exist when the model is
    // constructed; the lambda reads reduced_motion on each call, so a test can switch it later.
    VirtualScheduler clock;
    bool reduced_motion = false;
    NotchViewModel model{clock, [this] { return reduced_motion; }};
    std::vector<json> actions;
    int focus_calls = 0;
    int release_calls = 0;
    int expansion_calls = 0;
    int notifications = 0;
};

TEST_F(NotchViewModelTest, StartsCollapsedAndEmpty) {
    EXPECT_FALSE(model.snapshot());
    EXPECT_FALSE(model.expanded());
    EXPECT_EQ(model.search(), "");
    EXPECT_EQ(model.selected(), -1);
    // The default geometry is compared as a whole rectangle; a test that changes the panel's
    // default size must update this value.
    EXPECT_EQ(model.geometry().host_frame, (Rect{192, 554, 1056, 320}));
    EXPECT_TRUE(model.visible_apps().empty());
    // With no snapshot at all the results count as pending, so selection and launching have
    // nothing to act on.
    EXPECT_TRUE(model.results_pending());
    EXPECT_FALSE(model.holds_open());
    // Nothing to address an action to yet.
    model.refresh_after_error();
    model.dismiss_notice();
    EXPECT_TRUE(actions.empty());
}

TEST_F(NotchViewModelTest, SameSessionKeepsTheSelectedAppByIdNewSessionStartsOver) {
    NotchSnapshot first = snapshot(1);
    first.query = "a";
    EXPECT_TRUE(apply(first));
    EXPECT_EQ(model.search(), "a");  // a new session takes the core's query
    // Index 0 is "a", the first launchable entry for the core's query.
    EXPECT_EQ(model.selected(), 0);
    // Moving down from "a" skips the unlaunchable "b" and lands on "c" at index 2.
    model.move_selection(+1);
    ASSERT_EQ(model.selected_app()->id, "c");

    // Same session, new order: "c" stays selected although another app now comes first.
    NotchSnapshot reordered = snapshot(2);
    reordered.query = "a";
    reordered.apps = {item("x"), item("a"), item("c")};
    apply(reordered);
    EXPECT_EQ(model.selected(), 2);
    EXPECT_EQ(model.selected_app()->id, "c");
    EXPECT_EQ(model.search(), "a");

    // A new session: search reset to its query, first launchable selected, the launch in flight forgotten,
    // focus given up, pending work gone.
    model.launch_app(item("c"));
    ASSERT_EQ(actions.size(), 1u);
    // Editing and a search edit leave focus held and a search pause pending, which the new session
    // below must cancel.
    model.begin_editing();
    model.search_changed("typed");
    const int releases_before = release_calls;
    // Epoch 2 differs from the shown epoch 1, so this snapshot starts a new session instead of
    // updating the old one.
    NotchSnapshot next = snapshot(3, 2);
    next.query = "fresh";
    next.apps = {item("b", false), item("d"), item("c")};
    apply(next);
    EXPECT_EQ(model.search(), "fresh");
    // Index 1 is "d", the first launchable entry, since "b" cannot be opened.
    EXPECT_EQ(model.selected(), 1) << "not the remembered \"c\"";
    EXPECT_FALSE(model.editing());
    EXPECT_EQ(release_calls, releases_before + 1);
    EXPECT_FALSE(model.launching_id());
    EXPECT_FALSE(model.launch_completion_start());
    // One second is well past the search pause, so any surviving timer would have sent a second
    // action by now.
    clock.advance(1s);
    EXPECT_EQ(actions.size(), 1u) << "the old session's search must not be sent";
}

TEST_F(NotchViewModelTest, StaleSnapshotIsDroppedButItsCallbackIsKept) {
    apply(snapshot(5));
    std::vector<std::string> second;
    // Revision 4 is older than the shown 5 and is rejected, yet its callback still replaces the
    // recorder, which is why the refresh below lands in second and not in actions.
    EXPECT_FALSE(model.apply_snapshot(snapshot(4), [&](const char* text) { second.emplace_back(text); }));
    EXPECT_EQ(model.snapshot()->revision, 5u);
    model.refresh_after_error();
    EXPECT_TRUE(actions.empty());
    ASSERT_EQ(second.size(), 1u);
    // Comparing the raw text also pins the order of the keys: the action first, then the epoch.
    EXPECT_EQ(second[0], R"({"action":"refresh","sessionEpoch":1})");

    // A late snapshot of the previous session after the next one began: dropped, and actions keep the new
    // session's epoch.
    apply(snapshot(6, 2));
    // Revision 5 of epoch 1 is rejected once epoch 2 is shown, even though 5 is below 6 only by
    // chance; the older session is what makes it stale.
    EXPECT_FALSE(apply(snapshot(5, 1)));
    model.refresh_after_error();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["sessionEpoch"], 2);
}

TEST_F(NotchViewModelTest, NewErrorOrNoticeExpandsTheSameOneDoesNot) {
    NotchSnapshot s = snapshot(1);
    s.error = "Offline";
    apply(s);
    // A snapshot that brings an error the panel has not shown yet opens the panel on its own.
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
    // The error stays "Server error" here, so only the notice is new, and that alone is enough to
    // expand.
    s.notice = "Catalogue updated";
    apply(s);
    EXPECT_TRUE(model.expanded()) << "a new notice with the error unchanged";
    model.collapse();
    s.revision = 5;
    apply(s);
    EXPECT_FALSE(model.expanded());
}

TEST_F(NotchViewModelTest, LaunchIsSentOnceAndClearedWhenTheCoreReportsItDone) {
    // Each row describes the follow-up snapshot; cleared means the launch id and its baseline are
    // both gone, and collapsed means the panel closed afterwards.
    struct Case {
        const char* name;
        bool busy;
        std::optional<std::string> error;
        std::optional<std::uint64_t> completed;
        bool cleared;
        bool collapsed;
    };
    // A count of 1 is above the baseline 0, so the launch is done; a busy page or an error keeps
    // the panel open; a count of 0 or no count at all leaves the launch in flight.
    const Case cases[] = {
        {"finished", false, std::nullopt, 1, true, true},
        {"finished while the page is busy", true, std::nullopt, 1, true, false},
        {"failed with an error", false, "Could not open", 0, true, false},
        {"not finished yet", false, std::nullopt, 0, false, false},
        {"count absent", false, std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualScheduler local_clock;
        // A fresh clock and model per row keep launches and timers from one case out of the next;
        // no reduced-motion function is passed here.
        NotchViewModel m(local_clock);
        std::vector<json> sent;
        auto record = [&](const char* text) { sent.push_back(json::parse(text)); };
        m.apply_snapshot(snapshot(1), record);
        m.expand();
        m.launch_app(item("c"));
        ASSERT_EQ(sent.size(), 1u);
        // Comparing parsed JSON ignores key order, unlike the raw text check in the stale snapshot
        // test.
        EXPECT_EQ(sent[0], json::parse(R"({"action":"launch","sessionEpoch":1,"fennelwickId":"c"})"));
        EXPECT_EQ(m.launching_id(), "c");
        // The baseline is the completed_launches value of the snapshot shown when the launch
        // started, 0 here.
        EXPECT_EQ(m.launch_completion_start(), 0u);
        // The launch keeps the panel expanded; whether it collapses is decided only when the core
        // reports back.
        EXPECT_TRUE(m.expanded()) << "the panel keeps its shape while the launch runs";

        NotchSnapshot after = snapshot(2);
        after.busy = c.busy;
        after.error = c.error;
        after.completed_launches = c.completed;
        m.apply_snapshot(after, record);
        EXPECT_EQ(!m.launching_id().has_value(), c.cleared);
        EXPECT_EQ(!m.launch_completion_start().has_value(), c.cleared);
        EXPECT_EQ(!m.expanded(), c.collapsed);
    }
}

TEST_F(NotchViewModelTest, NothingIsSentWhileBusyLoadingLaunchingOrUnsettled) {
    struct Case {
        const char* name;
        std::function<void(NotchViewModel&, NotchSnapshot&)> set_up;
    };
    // The third row types text that differs from the snapshot's query, so the shown results belong
    // to another search; the fourth leaves a launch unfinished.
    const Case cases[] = {
        {"busy", [](NotchViewModel&, NotchSnapshot& s) { s.busy = true; }},
        {"loading", [](NotchViewModel&, NotchSnapshot& s) { s.loading = true; }},
        {"results for another search", [](NotchViewModel& m, NotchSnapshot&) { m.search_changed("other"); }},
        {"launch in flight", [](NotchViewModel& m, NotchSnapshot&) { m.launch_app(item("a")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualScheduler local_clock;
        NotchViewModel m(local_clock);
        int sent = 0;
        NotchSnapshot s = snapshot(1);
        // The first snapshot is applied with a do-nothing callback, and the second installs the
        // counting one, so only actions caused by the set-up state are counted.
        m.apply_snapshot(s, [](const char*) {});
        m.expand();
        s.revision = 2;
        c.set_up(m, s);
        m.apply_snapshot(s, [&](const char*) { ++sent; });
        const int selected = m.selected();

        // Every user action is tried here; the keyboard commands below are still reported handled
        // even though they do nothing.
        m.launch_app(item("c"));
        m.move_selection(+1);
        EXPECT_TRUE(m.handle_search_command(SearchCommand::move_down));
        EXPECT_TRUE(m.handle_search_command(SearchCommand::insert_newline));
        m.refresh_from_header();
        m.ask_agent();
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(m.selected(), selected);
        EXPECT_FALSE(m.agent_available());
        // None of these attempts collapses the panel, not even the launch or the agent request.
        EXPECT_TRUE(m.expanded());

        // "Try again" after an error asks regardless.
        m.refresh_after_error();
        EXPECT_EQ(sent, 1);
    }
}

TEST_F(NotchViewModelTest, WrongOrUnlaunchableAppIsNotLaunched) {
    open_with_apps();
    model.launch_app(item("b"));        // listed but cannot be opened
    model.launch_app(item("missing"));  // not in the list
    EXPECT_TRUE(actions.empty());
    EXPECT_FALSE(model.launching_id());
    // The id decides, not the caller's copy of the flags.
    NotchApp stale = item("a", false);
    // The caller's copy claims "a" cannot be opened, but the model looks the id up in the shown
    // list and launches it anyway.
    model.launch_app(stale);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["fennelwickId"], "a");
}

TEST_F(NotchViewModelTest, ActionsCarryTheShownSessionsEpoch) {
    NotchSnapshot s = snapshot(1, 77);
    s.notice = "Moved";
    s.error = "Offline";
    // The error expands the panel, which gives both the notice and the error actions something to
    // refer to.
    apply(s);
    model.dismiss_notice();
    model.refresh_after_error();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], json::parse(R"({"action":"dismiss-notice","sessionEpoch":77})"));
    EXPECT_EQ(actions[1], json::parse(R"({"action":"refresh","sessionEpoch":77})"));
    // The new snapshot of the same epoch carries no error, so the header's refresh is the path
    // tested here.
    s = snapshot(2, 77);
    apply(s);
    model.refresh_from_header();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[2], json::parse(R"({"action":"refresh","sessionEpoch":77})"));
}

TEST_F(NotchViewModelTest, TypingBurstSendsOneSearchWithTheWholeText) {
    apply(snapshot(1));
    // Five edits 100 ms apart: each one restarts the search pause and clears the selection, since
    // the shown results no longer match the field.
    for (const char* text : {"q", "qu", "qua", "quar", " quart "}) {
        model.search_changed(text);
        EXPECT_EQ(model.selected(), -1);
        clock.advance(100ms);
    }
    EXPECT_TRUE(actions.empty());
    // The last edit came 100 ms before the loop ended, so 79 ms more makes 179 ms, one short of
    // the 180 ms pause.
    clock.advance(79ms);
    EXPECT_TRUE(actions.empty()) << "179 ms after the last edit";
    clock.advance(1ms);
    ASSERT_EQ(actions.size(), 1u);
    // The query is sent exactly as typed, including its leading and trailing spaces.
    EXPECT_EQ(actions[0], json::parse(R"({"action":"search","sessionEpoch":1,"query":" quart "})"));
    clock.advance(1s);
    EXPECT_EQ(actions.size(), 1u);

    // The field's text is cut to the limit before it is stored and sent.
    model.search_changed(std::string(250, 'x'));
    // 250 characters are cut to 200 in the stored text as well as in the sent query.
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
        int selected_after;  // from "a" at 0; "b" at 1 cannot be opened, "c" at 2, "d" at 3
    };
    // Down and up wrap over the launchable entries only; left and right move the selection only
    // while the field is empty, while word moves and down work with text in the field too.
    const Case cases[] = {
        {SearchCommand::move_down, "", true, 2},
        {SearchCommand::move_up, "", true, 3},  // wraps to the last launchable
        {SearchCommand::move_right, "", true, 2},
        {SearchCommand::move_left, "", true, 3},
        {SearchCommand::move_word_right, "", true, 2},
        {SearchCommand::move_word_left, "", true, 3},
        {SearchCommand::move_right, "ab", false, 0},  // the caret moves instead
        {SearchCommand::move_left, "ab", false, 0},
        {SearchCommand::move_down, "ab", true, 2},
        {SearchCommand::move_word_left, "ab", true, 3},
        {SearchCommand::other, "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.command) << " with '" << c.search << "'");
        VirtualScheduler local_clock;
        NotchViewModel m(local_clock);
        NotchSnapshot s = snapshot(1);
        s.query = c.search;
        // Adding "d" gives the list a fourth entry, so wrapping up to the last launchable lands on
        // 3, not on the 2 a move down reaches.
        s.apps.push_back(item("d"));
        m.apply_snapshot(s, [](const char*) {});
        m.expand();
        // The text matches the snapshot's query, so the results count as settled; the edit still
        // clears the selection, which the two moves below rebuild.
        m.search_changed(c.search);
        m.move_selection(-1);
        m.move_selection(+1);  // wraps back to "a"
        ASSERT_EQ(m.selected(), 0);
        EXPECT_EQ(m.handle_search_command(c.command), c.handled);
        EXPECT_EQ(m.selected(), c.selected_after);
    }

    // Down, down, up, then Return launches the app arrived at; Escape collapses.
    open_with_apps();
    // Down from "a" reaches "c", down again reaches "d", and up returns to "c", which Return then
    // launches.
    model.handle_search_command(SearchCommand::move_down);
    model.handle_search_command(SearchCommand::move_down);
    model.handle_search_command(SearchCommand::move_up);
    EXPECT_TRUE(model.handle_search_command(SearchCommand::insert_newline));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], json::parse(R"({"action":"launch","sessionEpoch":1,"fennelwickId":"c"})"));
    // Escape is consumed and collapses the panel.
    EXPECT_TRUE(model.handle_search_command(SearchCommand::cancel_operation));
    EXPECT_FALSE(model.expanded());
}

TEST_F(NotchViewModelTest, ReturnWithoutASelectedAppIsConsumedAndSendsNothing) {
    NotchSnapshot s = snapshot(1);
    s.apps = {item("b", false)};
    apply(s);
    model.expand();
    EXPECT_EQ(model.selected(), -1);
    // Return is consumed so it does not reach the field, but with nothing selected no launch is
    // sent.
    EXPECT_TRUE(model.handle_search_command(SearchCommand::insert_newline));
    // With no launchable entry, moving the selection has nowhere to go.
    model.move_selection(+1);
    EXPECT_EQ(model.selected(), -1);
    EXPECT_TRUE(actions.empty());
}

TEST_F(NotchViewModelTest, AgentGoesWithTheSelectedAppOrWithoutOne) {
    open_with_apps();
    model.ask_agent();
    ASSERT_EQ(actions.size(), 1u);
    // The agent request carries the selected app's id and collapses the panel.
    EXPECT_EQ(actions[0], json::parse(R"({"action":"agent","sessionEpoch":1,"fennelwickId":"a"})"));
    EXPECT_FALSE(model.expanded());

    // Collapsed: not available.
    model.ask_agent();
    EXPECT_EQ(actions.size(), 1u);

    NotchSnapshot none = snapshot(2);
    none.apps = {item("b", false)};
    apply(none);
    model.expand();
    // With no launchable entry the agent is available and is asked without an app id.
    EXPECT_TRUE(model.agent_available());
    model.ask_agent();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1], json::parse(R"({"action":"agent","sessionEpoch":1})"));

    // Launchable apps but none selected (after a search edit): not available.
    NotchSnapshot some = snapshot(3);
    apply(some);
    model.expand();
    model.search_changed("");
    EXPECT_EQ(model.selected(), -1);
    EXPECT_FALSE(model.agent_available());
}

TEST_F(NotchViewModelTest, HoverExpandsAfterATenthLeavingCollapsesAfterTheCloseDelay) {
    apply(snapshot(1));
    model.set_pointer_inside(true);
    // Hovering opens the panel after 100 ms, so at 99 ms it is still collapsed.
    clock.advance(99ms);
    EXPECT_FALSE(model.expanded());
    clock.advance(1ms);
    EXPECT_TRUE(model.expanded());

    model.set_pointer_inside(false);
    // Leaving starts a 280 ms close delay; at 279 ms the panel is still open.
    clock.advance(279ms);
    EXPECT_TRUE(model.expanded());
    clock.advance(1ms);
    EXPECT_FALSE(model.expanded());

    // Back inside before the delay ends: it stays open.
    model.set_pointer_inside(true);
    // The pointer re-enters 200 ms into the close delay, which cancels the close, so a full second
    // later the panel is still open.
    clock.advance(100ms);
    model.set_pointer_inside(false);
    clock.advance(200ms);
    model.set_pointer_inside(true);
    clock.advance(1s);
    EXPECT_TRUE(model.expanded());

    // A pass over the panel shorter than the hover delay does not open it.
    model.collapse();
    // Collapsing with the pointer inside suppresses hover until an exit, so the pointer leaves
    // first to make the next entry count.
    model.set_pointer_inside(false);
    clock.advance(1s);
    model.set_pointer_inside(true);
    clock.advance(50ms);
    model.set_pointer_inside(false);
    clock.advance(1s);
    EXPECT_FALSE(model.expanded());
    // No timer remains, so the cancelled hover was removed rather than left to fire harmlessly.
    EXPECT_EQ(clock.pending(), 0);
}

TEST_F(NotchViewModelTest, LeavingDoesNotCollapseWhileSomethingHoldsItOpen) {
    struct Case {
        const char* name;
        std::function<void(NotchViewModel&, NotchSnapshot&)> hold;
    };
    // One shared menu serves every row; each row builds its own model, so the row that opens it
    // does not affect the others.
    auto menu = std::make_shared<RecordingMenu>();
    const Case cases[] = {
        {"editing", [](NotchViewModel& m, NotchSnapshot&) { m.begin_editing(); }},
        {"settings menu", [&](NotchViewModel& m, NotchSnapshot&) { ASSERT_TRUE(m.open_settings_menu(menu)); }},
        {"error", [](NotchViewModel&, NotchSnapshot& s) { s.error = "Offline"; }},
        {"notice", [](NotchViewModel&, NotchSnapshot& s) { s.notice = "Moved"; }},
        {"busy", [](NotchViewModel&, NotchSnapshot& s) { s.busy = true; }},
        {"launching", [](NotchViewModel& m, NotchSnapshot&) { m.launch_app(item("a")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualScheduler local_clock;
        NotchViewModel m(local_clock);
        NotchSnapshot s = snapshot(1);
        m.apply_snapshot(s, [](const char*) {});
        m.set_pointer_inside(true);
        local_clock.advance(100ms);
        ASSERT_TRUE(m.expanded());
        s.revision = 2;
        // A row may change the model directly or change the snapshot; the second apply below
        // delivers snapshot changes such as an error, a notice or busy.
        c.hold(m, s);
        m.apply_snapshot(s, [](const char*) {});
        m.set_pointer_inside(false);
        local_clock.advance(1s);
        EXPECT_TRUE(m.expanded());
    }
}

TEST_F(NotchViewModelTest, AfterCollapsingUnderThePointerHoverWaitsForAnExit) {
    apply(snapshot(1));
    model.set_pointer_inside(true);
    clock.advance(100ms);
    // Leaving and re-entering at once leaves the hover and close timers to be tested by the wait
    // below.
    model.set_pointer_inside(false);
    model.set_pointer_inside(true);
    model.handle_search_command(SearchCommand::cancel_operation);  // Escape with the pointer over the panel
    EXPECT_FALSE(model.expanded());
    EXPECT_TRUE(model.suppress_hover_until_exit());
    clock.advance(1s);
    EXPECT_FALSE(model.expanded()) << "neither the old hover nor the close timer may reopen it";
    // Repeating "inside" is not an exit, so suppression stays on.
    model.set_pointer_inside(true);  // no change: still inside
    clock.advance(1s);
    EXPECT_FALSE(model.expanded());

    model.set_pointer_inside(false);
    // An exit clears the suppression at once, before any timer runs.
    EXPECT_FALSE(model.suppress_hover_until_exit());
    model.set_pointer_inside(true);
    clock.advance(100ms);
    EXPECT_TRUE(model.expanded());
}

TEST_F(NotchViewModelTest, CollapseDismissesTheSettingsMenu) {
    open_with_apps();
    auto menu = std::make_shared<RecordingMenu>();
    ASSERT_TRUE(model.open_settings_menu(menu));
    model.collapse();  // the menu goes with the panel
    // The model stops tracking the menu exactly once when the panel collapses.
    EXPECT_EQ(menu->stops, 1);
    EXPECT_FALSE(model.settings_open());
    // A collapsed panel refuses to open the menu.
    EXPECT_FALSE(model.open_settings_menu(menu)) << "collapsed";
}

TEST_F(NotchViewModelTest, OpeningTheSettingsMenuDropsPendingHoverAndCloseButNotTheSearchPause) {
    struct Case {
        const char* name;
        // Each row leaves either the hover timer or the close timer pending; the search edit adds
        // the second timer.
        std::function<void()> pointer;  // leaves one piece of pointer work pending
    } cases[] = {
        {"hover pending", [&] { model.set_pointer_inside(true); }},
        {"close pending",
         [&] {
             model.set_pointer_inside(true);
             clock.advance(100ms);
             model.set_pointer_inside(false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's model is shared by both rows, so the hide clears its state, timers and
        // gate; that lets revision 1 be accepted again in open_with_apps.
        model.reset_for_hide();
        open_with_apps();
        c.pointer();
        model.search_changed("a");
        ASSERT_EQ(clock.pending(), 2);
        ASSERT_TRUE(model.open_settings_menu(std::make_shared<RecordingMenu>()));
        // Opening the menu cancels whichever pointer timer was pending, but the search pause
        // survives and still sends its query.
        EXPECT_EQ(clock.pending(), 1) << "only the search's pause is left";
        actions.clear();
        clock.advance(180ms);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0]["action"], "search");
        EXPECT_EQ(clock.pending(), 0);
    }
}

TEST_F(NotchViewModelTest, SettingsMenuClosingCollapsesOnlyWhenNothingHoldsTheTab) {
    open_with_apps();
    auto menu = std::make_shared<RecordingMenu>();
    ASSERT_TRUE(model.open_settings_menu(menu));
    EXPECT_FALSE(model.open_settings_menu(std::make_shared<RecordingMenu>())) << "already open";
    EXPECT_TRUE(model.holds_open());

    model.set_pointer_inside(true);
    // The menu closes while the pointer is over the panel, so the panel stays expanded.
    model.settings_menu_closed(menu.get());
    EXPECT_FALSE(model.settings_open());
    EXPECT_TRUE(model.expanded()) << "pointer inside";

    ASSERT_TRUE(model.open_settings_menu(menu));
    model.set_pointer_inside(false);
    clock.advance(1s);
    EXPECT_TRUE(model.expanded()) << "the open menu holds it";
    // A close report from a menu other than the one held is ignored and the current menu stays
    // open.
    model.settings_menu_closed(std::make_shared<RecordingMenu>().get());  // an older menu: ignored
    EXPECT_TRUE(model.settings_open());
    model.settings_menu_closed(menu.get());
    // Nothing holds the panel any more and the pointer is outside, so the menu's closing collapses
    // it.
    EXPECT_FALSE(model.expanded());

    // Dismissing a menu reports it closed from inside the dismissal; the model has already let go of it.
    model.expand();
    ASSERT_TRUE(model.open_settings_menu(menu));
    // The hook reports the menu closed from inside stop_tracking, re-entering the model while it
    // dismisses the menu.
    menu->on_stop = [&] { model.settings_menu_closed(menu.get()); };
    // Epoch 9 starts a new session, which dismisses the open menu; the single stop shows the
    // re-entrant report did not dismiss it a second time.
    NotchSnapshot other = snapshot(2, 9);
    apply(other);
    EXPECT_EQ(menu->stops, 1);
    EXPECT_FALSE(model.settings_open());
}

TEST_F(NotchViewModelTest, EditingExpansionHooksAndAnimations) {
    apply(snapshot(1));
    model.begin_editing();
    EXPECT_TRUE(model.expanded());
    EXPECT_TRUE(model.editing());
    EXPECT_EQ(focus_calls, 1);
    EXPECT_EQ(expansion_calls, 1);
    // The spring values are compared exactly; expanding and collapsing from expanded use different
    // first parameters.
    EXPECT_EQ(model.expansion_animation(), (SpringAnimation{0.42, 0.86}));

    model.begin_editing_if_idle();  // already editing
    EXPECT_EQ(focus_calls, 1);
    model.expand();  // already expanded: no second report
    EXPECT_EQ(expansion_calls, 1);

    const int releases = release_calls;
    model.collapse();
    EXPECT_FALSE(model.editing());
    EXPECT_EQ(release_calls, releases + 1);
    EXPECT_EQ(expansion_calls, 2);
    EXPECT_EQ(model.expansion_animation(), (SpringAnimation{0.36, 0.86}));
    // Collapsing when already collapsed reports the expanding spring's values again, and there is
    // no focus left to release.
    model.collapse();  // already collapsed: the slower spring, no focus to give up
    EXPECT_EQ(model.expansion_animation(), (SpringAnimation{0.42, 0.86}));
    EXPECT_EQ(release_calls, releases + 1);

    model.begin_editing_if_idle();  // collapsed: a click there does not start editing
    EXPECT_FALSE(model.editing());
    model.expand();
    model.begin_editing_if_idle();
    EXPECT_TRUE(model.editing());

    // The model reads the flag again on each change, so from now on it reports no animation in
    // either direction.
    reduced_motion = true;
    model.collapse();
    EXPECT_FALSE(model.expansion_animation());
    model.expand();
    EXPECT_FALSE(model.expansion_animation());
}

TEST_F(NotchViewModelTest, ObserversHearOncePerChangingOperation) {
    apply(snapshot(1));
    // Each accepted snapshot notifies observers once.
    EXPECT_EQ(notifications, 1);
    // Expanding and starting to edit happen in one call and produce one notification, not two.
    model.begin_editing();  // expand + editing: one notification
    EXPECT_EQ(notifications, 2);
    model.expand();  // nothing changes
    // Entering only starts the hover timer, and the clock is not advanced, so nothing has changed
    // yet.
    model.set_pointer_inside(true);
    EXPECT_EQ(notifications, 2);
    EXPECT_FALSE(apply(snapshot(1)));  // dropped by the gate
    EXPECT_EQ(notifications, 2);
    model.search_changed("x");
    EXPECT_EQ(notifications, 3);
}

TEST_F(NotchViewModelTest, EveryUpdateReplacesTheCallbackEvenWithNone) {
    apply(snapshot(1));
    model.expand();
    // A null callback replaces the recorder; afterwards the model reports no callback and every
    // attempted action goes nowhere.
    model.apply_snapshot(snapshot(2), nullptr);
    EXPECT_FALSE(model.has_action_callback());
    model.launch_app(item("a"));
    model.refresh_after_error();
    model.search_changed("abc");
    clock.advance(1s);
    EXPECT_TRUE(actions.empty()) << "the replaced callback must not be called";
}

TEST_F(NotchViewModelTest, UnencodableTextIsNotSent) {
    apply(snapshot(1));
    model.search_changed("\xC3\x28");  // invalid UTF-8 cannot be written as JSON
    // Waiting the full 180 ms pause shows the search was dropped, not merely delayed.
    clock.advance(180ms);
    EXPECT_TRUE(actions.empty());
}

TEST_F(NotchViewModelTest, HideResetsAllButGeometryUpdateAndHooks) {
    // A geometry different from the default makes it visible that the hide keeps it.
    const NotchGeometry notched({0, 0, 1512, 982}, {0, 0, 1512, 950}, 200, 32);
    model.set_geometry(notched);
    int restarts = 0;
    model.set_ready_update(std::string("2.4.0"), [&] { ++restarts; });
    open_with_apps();
    model.begin_editing();
    // The launch is sent at once and is the one action expected after the hide.
    model.launch_app(item("a"));
    model.set_pointer_inside(true);
    model.search_changed("pending");

    model.reset_for_hide();
    EXPECT_FALSE(model.snapshot());
    EXPECT_FALSE(model.expanded());
    EXPECT_FALSE(model.editing());
    EXPECT_EQ(model.search(), "");
    EXPECT_EQ(model.selected(), -1);
    EXPECT_FALSE(model.launching_id());
    EXPECT_FALSE(model.launch_completion_start());
    EXPECT_FALSE(model.pointer_inside());
    EXPECT_FALSE(model.has_action_callback());
    EXPECT_FALSE(model.gate().revision);
    // The hide keeps the geometry, the ready update and its restart hook, and the panel hooks.
    EXPECT_EQ(model.geometry(), notched);
    EXPECT_EQ(model.update_version(), "2.4.0");
    ASSERT_TRUE(model.restart_for_update());
    model.restart_for_update()();
    EXPECT_EQ(restarts, 1);
    clock.advance(1s);
    EXPECT_EQ(actions.size(), 1u) << "only the launch; the pending search died with the hide";

    // The gate is empty again: any revision is accepted.
    EXPECT_TRUE(apply(snapshot(0)));
    // The panel's hooks still reach it: editing takes the keyboard and reports the expansion, collapsing gives
    // the keyboard back.
    const int focused = focus_calls, released = release_calls, expansions = expansion_calls;
    model.begin_editing();
    EXPECT_EQ(focus_calls, focused + 1);
    EXPECT_EQ(expansion_calls, expansions + 1);
    model.collapse();
    EXPECT_EQ(release_calls, released + 1);
    EXPECT_EQ(expansion_calls, expansions + 2);
}

TEST_F(NotchViewModelTest, ReadyUpdateNeedsAFullVersion) {
    model.set_ready_update(std::string("1.2.3"), [] {});
    // A version with three parts is kept together with its restart hook.
    EXPECT_EQ(model.update_version(), "1.2.3");
    EXPECT_TRUE(model.restart_for_update());
    model.set_ready_update(std::string("1.2"), [] {});
    // A two-part version clears both the version and the hook, rather than keeping the previous
    // ones.
    EXPECT_FALSE(model.update_version());
    EXPECT_FALSE(model.restart_for_update());
    model.set_ready_update(std::nullopt, [] {});
    EXPECT_FALSE(model.restart_for_update());
}

TEST(NotchViewModelLifetime, PendingWorkOutlivingTheModelDoesNothing) {
    VirtualScheduler clock;
    int sent = 0;
    {
        NotchViewModel model(clock);
        model.apply_snapshot(snapshot(1), [&](const char*) { ++sent; });
        model.set_pointer_inside(true);
        model.search_changed("abc");
        model.set_pointer_inside(false);
        // Hover, close and search timers are pending when the model goes away.
        EXPECT_GT(clock.pending(), 0);
    }
    // Destroying the model removed its timers from the clock, and advancing afterwards sends
    // nothing.
    EXPECT_EQ(clock.pending(), 0);
    clock.advance(1s);
    EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace mireva::native::notch
