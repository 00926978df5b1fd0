// The update status as the surfaces see it: the menu item's text for every state, what each sequence of
// statuses shows (the About event, the notch and toast version, whether the item exists), and the gate
// that lets exactly one check start.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "updater/updater_state.hpp"

namespace {

using mireva::UpdateStatus;
using State = UpdateStatus::State;

UpdateStatus status(State state, std::string version = {}) { return UpdateStatus{state, std::move(version)}; }

// Each row pins a state's menu label, its JSON, and whether a menu item exists and is enabled.
// Only ready and installing get an item, and only ready's is enabled. The JSON keeps the key order
// state then version, and states built without a version show "version":null.
TEST(UpdateStatus, MenuLabelsAndTheItemForEveryState) {
    struct Case {
        UpdateStatus status;
        const char* label;
        bool item;
        bool enabled;
        const char* json;
    } cases[] = {
        {status(State::idle), "Check for Updates\u2026", false, false, R"({"state":"idle","version":null})"},
        {status(State::checking), "Checking for Updates\u2026", false, false, R"({"state":"checking","version":null})"},
        {status(State::up_to_date), "Mireva Is Up to Date", false, false, R"({"state":"upToDate","version":null})"},
        {status(State::downloading, "2.0.1"), "Downloading Mireva 2.0.1", false, false,
         R"({"state":"downloading","version":"2.0.1"})"},
        {status(State::ready, "2.0.1"), "Restart to Update to Mireva 2.0.1", true, true,
         R"({"state":"ready","version":"2.0.1"})"},
        {status(State::installing), "Installing Update\u2026", true, false, R"({"state":"installing","version":null})"},
        {status(State::failed), "Update Failed \u2014 Try Again", false, false, R"({"state":"failed","version":null})"},
    };
    for (const auto& c : cases) {
        // Names the failing row by its label, since the loop reports from the same lines for every
        // row.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mireva::update_menu_label(c.status), c.label);
        EXPECT_EQ(mireva::update_status_json(c.status).dump(), c.json);
        auto item = mireva::update_menu_item(c.status);
        // ASSERT rather than EXPECT, so the item is never dereferenced when its presence is
        // already wrong.
        ASSERT_EQ(item.has_value(), c.item);
        if (item) {
            EXPECT_EQ(item->label, c.label);
            EXPECT_EQ(item->enabled, c.enabled);
        }
    }
    // A default UpdaterState whose status was never set reads as idle and offers no menu item.
    mireva::UpdaterState never_set;
    EXPECT_EQ(mireva::update_status_json(mireva::read_update_status(never_set)).dump(),
              R"({"state":"idle","version":null})");
    EXPECT_FALSE(mireva::current_update_menu_item(never_set).has_value());
}

// What the surfaces were given, in the order the main thread ran the posted steps.
struct Recorded {
    // One dumped payload per emit_status call, in call order.
    std::vector<std::string> events;
    // The values handed to ready_changed; nullopt marks the end of a ready version.
    std::vector<std::optional<std::string>> ready;
    std::vector<std::string> menu;  // "rebuild <item>" or "relabel <item>"
};

// Runs each posted step at once and returns true, so the recorded order is the order of the
// set_update_status calls and no main loop is needed. Both sets of callbacks hold references, so
// state and seen must outlive their use.
void connect(mireva::UpdaterState& state, Recorded& seen) {
    state.post_to_main = [](std::function<void()> f) {
        f();
        return true;
    };
    // Reads the item when the menu callback runs, not when connect runs. It gives "none" with no
    // item and appends " (disabled)" to a disabled label.
    auto item_text = [&state] {
        auto item = mireva::current_update_menu_item(state);
        return item ? item->label + (item->enabled ? "" : " (disabled)") : std::string("none");
    };
    state.surfaces.emit_status = [&seen](const nlohmann::ordered_json& payload) {
        seen.events.push_back(payload.dump());
    };
    state.surfaces.ready_changed = [&seen](const std::optional<std::string>& v) { seen.ready.push_back(v); };
    state.surfaces.rebuild_menu = [&seen, item_text] { seen.menu.push_back("rebuild " + item_text()); };
    state.surfaces.relabel_menu = [&seen, item_text] { seen.menu.push_back("relabel " + item_text()); };
}

// Trace of ready: ready 1.2.3 gives "1.2.3", the repeat gives nothing, installing gives nullopt
// and failed gives nothing. Ready 1.2.3 then gives "1.2.3" again and ready 1.2.4 gives "1.2.4".
TEST(UpdateStatus, SequencesReachTheSurfacesOnlyWhenWhatTheyShowChanges) {
    mireva::UpdaterState state;
    Recorded seen;
    connect(state, seen);
    for (const auto& s : {status(State::downloading, "1.2.3"), status(State::ready, "1.2.3"),
                          status(State::ready, "1.2.3"), status(State::installing), status(State::failed),
                          status(State::ready, "1.2.3"), status(State::ready, "1.2.4")}) {
        mireva::set_update_status(state, s);
    }
    // Every call emits an event, including the repeated ready 1.2.3.
    EXPECT_EQ(seen.events.size(), 7u);
    EXPECT_EQ(seen.events[1], R"({"state":"ready","version":"1.2.3"})");
    EXPECT_EQ(seen.events[3], R"({"state":"installing","version":null})");
    // The notch and the toasts hear of a ready version once, of its end once, and of a new one again.
    const std::vector<std::optional<std::string>> ready{"1.2.3", std::nullopt, "1.2.3", "1.2.4"};
    EXPECT_EQ(seen.ready, ready);
    const std::vector<std::string> menu{"relabel none",
                                        "rebuild Restart to Update to Mireva 1.2.3",
                                        "relabel Restart to Update to Mireva 1.2.3",
                                        "relabel Installing Update\u2026 (disabled)",
                                        "rebuild none",
                                        "rebuild Restart to Update to Mireva 1.2.3",
                                        "relabel Restart to Update to Mireva 1.2.4"};
    // A rebuild comes exactly when the item appears or disappears: downloading to ready,
    // installing to failed, and failed to ready. Every other call relabels.
    EXPECT_EQ(seen.menu, menu);
}

TEST(UpdateStatus, ACheckStartsOnlyFromARestingStateAndOnlyOnce) {
    struct Case {
        // nullopt is a state whose status was never set.
        std::optional<UpdateStatus> from;
        bool starts;
    } cases[] = {
        {std::nullopt, true},
        {status(State::idle), true},
        {status(State::up_to_date), true},
        {status(State::failed), true},
        {status(State::checking), false},
        {status(State::downloading, "1.0.1"), false},
        {status(State::ready, "1.0.1"), false},
        {status(State::installing), false},
    };
    for (const auto& c : cases) {
        mireva::UpdaterState state;
        state.status = c.from;
        EXPECT_EQ(mireva::begin_update_check(state), c.starts);
        // c.from is dereferenced only for rows that do not start, and each of those rows holds a
        // value.
        EXPECT_EQ(mireva::read_update_status(state).state, c.starts ? State::checking : c.from->state);
    }
    // Two threads at once: exactly one check begins.
    for (int round = 0; round < 50; ++round) {
        // A fresh state each round, so every round races from the never-set status.
        mireva::UpdaterState state;
        // Atomic because both threads add to it at once.
        std::atomic<int> started{0};
        std::thread a([&] { started += mireva::begin_update_check(state) ? 1 : 0; });
        std::thread b([&] { started += mireva::begin_update_check(state) ? 1 : 0; });
        a.join();
        b.join();
        // Exactly one winner per round. Fifty rounds give the two threads many chances to
        // interleave.
        EXPECT_EQ(started.load(), 1);
    }
}

}  // namespace
