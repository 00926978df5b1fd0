// The launcher snapshot toward the native panel and the panel's actions back: the limits at their
// boundaries, the encoding the panel reads, the gates of the main-thread step and the action rules.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "launcher/launcher_records.hpp"
#include "launcher/launcher_window.hpp"
#include "launcher/native_launcher.hpp"

namespace mireva::test {
namespace {

using nlohmann::json;

// Builds one app entry with the four keys every item carries; description and unavailableReason
// are left out, and the encoding test shows that absent fields like these are written as null.
json app_item(const std::string& id, bool launchable = true) {
    return {{"id", id}, {"name", "App " + id}, {"starred", false}, {"launchable", launchable}};
}

// Builds a snapshot that passes every check. It has two apps, "notes" launchable and "draft" not,
// so the action cases can cover both launch outcomes. The fixture passes the signed-in session
// epoch here, because epoch gates drop anything else.
json update_json(std::uint64_t epoch = 1, std::uint64_t revision = 100) {
    return {{"sessionEpoch", epoch},
            {"revision", revision},
            {"workspaceName", "Acme"},
            {"query", ""},
            {"loading", false},
            {"busy", false},
            {"apps", json::array({app_item("notes"), app_item("draft", false)})},
            {"starredOnly", false}};
}

// ASCII text of exactly n bytes, one byte per character, used to sit right on a byte limit.
std::string bytes(std::size_t n) { return std::string(n, 'a'); }
// n bytes made of two-byte characters (n even).
std::string wide(std::size_t n) {
    std::string out;
    // Each pass appends one two-byte sequence, so wide(2048) is 2048 bytes but only 1024
    // characters. Name2049 adds one ASCII byte (2049 bytes, 1025 characters) and is refused, which
    // shows the name limit counts bytes, not characters.
    for (std::size_t i = 0; i < n / 2; ++i) out += "\xC3\xA9";
    return out;
}

// One boundary case: a label for the test name, a change applied to the valid snapshot, and
// whether check_launcher_update must still accept the result.
struct LimitCase {
    const char* name;
    std::function<void(json&)> change;
    bool passes;
};

class LauncherUpdateLimitTest : public ::testing::TestWithParam<LimitCase> {};

// Reading must succeed in every case, so each refusal comes from check_launcher_update and not
// from the parser. This keeps the limits apart from the shape rules tested in
// UnknownKeysAndWrongTypesAreRefused.
TEST_P(LauncherUpdateLimitTest, ChecksEachLimitAtItsBoundary) {
    json value = update_json();
    GetParam().change(value);
    auto update = read_launcher_update(value);
    ASSERT_TRUE(update.ok()) << update.error();
    auto checked = check_launcher_update(*update);
    EXPECT_EQ(checked.ok(), GetParam().passes);
    if (!checked.ok()) {
        // Every limit that trips reports this one shared text, whichever field caused it.
        EXPECT_EQ(checked.error(), "Invalid native launcher data.");
    }
}

// Replaces the list with n distinct launchable apps "a0", "a1" and so on. The ids never repeat, so
// only the count can trip the check.
std::function<void(json&)> apps_of(std::size_t n) {
    return [n](json& v) {
        v["apps"] = json::array();
        for (std::size_t i = 0; i < n; ++i) v["apps"].push_back(app_item("a" + std::to_string(i)));
    };
}
// Captures key and value by copy, since the lambdas are stored in the cases and run after these
// helpers return.
std::function<void(json&)> first_app(const char* key, json value) {
    return [key, value](json& v) { v["apps"][0][key] = value; };
}
std::function<void(json&)> field(const char* key, json value) {
    return [key, value](json& v) { v[key] = value; };
}

// Each pair sits one on each side of a limit: 5000 apps, an id of 128 bytes, a name of 2048, a
// description of 8192, an unavailable reason of 512, a workspace name of 2048, a query of 800, and
// an error and notice of 8192. Ids must also be non-empty, contain no dot or space, and be unique;
// "draft" is already the second app's id.
INSTANTIATE_TEST_SUITE_P(
    Limits, LauncherUpdateLimitTest,
    ::
        testing::Values(LimitCase{"Apps5000", apps_of(5000), true}, LimitCase{"Apps5001", apps_of(5001), false},
                        LimitCase{"Id128", first_app("id", bytes(128)), true},
                        LimitCase{"Id129", first_app("id", bytes(129)), false},
                        LimitCase{"IdEmpty", first_app("id", ""), false},
                        LimitCase{"IdDot", first_app("id", "a.b"), false},
                        LimitCase{"IdSpace", first_app("id", "a b"), false},
                        LimitCase{"IdRepeated", first_app("id", "draft"), false},
                        LimitCase{"Name2048", first_app("name", wide(2048)), true},
                        LimitCase{"Name2049", first_app("name", wide(2048) + "a"), false},
                        LimitCase{"NameNul", first_app("name", std::string("a\0b", 3)), false},
                        LimitCase{"Description8192", first_app("description", bytes(8192)), true},
                        LimitCase{"Description8193", first_app("description", bytes(8193)), false},
                        LimitCase{"Reason512", first_app("unavailableReason", bytes(512)), true},
                        LimitCase{"Reason513", first_app("unavailableReason", bytes(513)), false},
                        LimitCase{"Workspace2048", field("workspaceName", bytes(2048)), true},
                        LimitCase{"Workspace2049", field("workspaceName", bytes(2049)), false},
                        LimitCase{"Query800", field("query", bytes(800)), true},
                        LimitCase{"Query801", field("query", bytes(801)), false},
                        LimitCase{"Error8192", field("error", bytes(8192)), true},
                        LimitCase{"Error8193", field("error", bytes(8193)), false},
                        LimitCase{"Notice8192", field("notice", bytes(8192)), true},
                        LimitCase{"Notice8193", field("notice", bytes(8193)), false},
                        LimitCase{
                            "NullsAreAbsent",
                            [](json& v) {
                                // Null in any of these four optional fields counts as absent and
                                // passes the check.
                                v["error"] = nullptr;
                                v["notice"] = nullptr;
                                v["apps"][0]["description"] = nullptr;
                                v["apps"][0]["unavailableReason"] = nullptr;
                            },
                            true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Unlike the limit cases, these fail in read_launcher_update itself. They cover an unknown key at
// either level, a negative or fractional revision, a text where a boolean belongs, a missing
// starredOnly, and null for the required starred flag.
TEST(LauncherUpdateShape, UnknownKeysAndWrongTypesAreRefused) {
    for (auto change : std::vector<std::function<void(json&)>>{
             field("extra", 1), field("revision", -1), field("revision", 1.5), field("busy", "no"),
             [](json& v) { v.erase("starredOnly"); }, first_app("extra", true), first_app("starred", nullptr)}) {
        json value = update_json();
        change(value);
        EXPECT_FALSE(read_launcher_update(value).ok()) << value.dump();
    }
}

// Pins the exact text the panel parses. Keys come in a fixed order, and absent optional fields are
// written as null. completedLaunches is written as 0 although the input lacks it, a missing
// launchable becomes false, and non-ASCII bytes are left unescaped.
TEST(LauncherUpdateEncoding, WritesEveryKeyInThePanelsOrder) {
    json value = update_json(3, 7);
    value["apps"] = json::array({{{"id", "notes"}, {"name", "Notes \xE2\x9C\x93"}, {"starred", true}}});
    auto update = read_launcher_update(value);
    ASSERT_TRUE(update.ok()) << update.error();
    EXPECT_EQ(encode_native_launcher_snapshot(*update),
              "{\"sessionEpoch\":3,\"revision\":7,\"workspaceName\":\"Acme\",\"query\":\"\",\"loading\":false,"
              "\"busy\":false,\"completedLaunches\":0,\"apps\":[{\"id\":\"notes\",\"name\":\"Notes \xE2\x9C\x93\","
              "\"description\":null,\"starred\":true,\"launchable\":false,\"unavailableReason\":null}],"
              "\"error\":null,\"notice\":null,\"starredOnly\":false}");
}

// Each test starts from an empty launcher layout and one visible window labelled "main". A shown
// panel hides that window, and forwarded actions are emitted to it.
class NativeLauncherTest : public AccountFixture {
protected:
    NativeLauncherTest() {
        {
            // The layout is shared state guarded by this mutex, and every test that writes it
            // directly holds the lock.
            std::lock_guard lock(app.launcher_state.mutex);
            app.launcher_state.layout = LauncherLayoutState{};
        }
        WindowSpec spec;
        spec.label = "main";
        EXPECT_TRUE(host.create_window(spec).ok());
        host.windows.at("main").visible = true;
    }

    // Builds a snapshot for the current session epoch so the epoch gates pass unless a test
    // changes it; value() assumes the change keeps the JSON readable.
    LauncherUpdate update(std::uint64_t revision, std::function<void(json&)> change = nullptr) {
        json value = update_json(auth->session_epoch(), revision);
        if (change) change(value);
        return read_launcher_update(value).value();
    }
    // Applies the update together with its own encoding, the text the panel is handed.
    Result<void> apply(const LauncherUpdate& u) {
        return apply_native_launcher_update(app, u, encode_native_launcher_snapshot(u));
    }

    // Keeps only the events the launcher forwards, so other events emitted by the host do not
    // change the counts.
    std::vector<EmittedEvent> actions() {
        std::vector<EmittedEvent> out;
        for (auto& e : host.events()) {
            if (e.event == "native-launcher-action") out.push_back(e);
        }
        return out;
    }
    // Calls the entry point the panel reports actions through, passing the text as a C string.
    void act(const std::string& text) { on_native_launcher_action(app, text.c_str()); }
};

// A first accepted snapshot reaches the panel once, registers the action callback, hides the main
// window, makes the launcher active and switches the layout to expanded.
TEST_F(NativeLauncherTest, ANewerSnapshotGoesToThePanelAndHidesTheMainWindow) {
    ASSERT_TRUE(apply(update(100)).ok());
    EXPECT_EQ(native_notch_snapshots().size(), 1u);
    EXPECT_EQ(native_notch_action_callback(), &mireva_core_native_launcher_action);
    EXPECT_FALSE(host.windows.at("main").visible);
    EXPECT_TRUE(is_native_launcher_active(app));
    EXPECT_EQ(app.launcher_state.layout.mode, LauncherMode::expanded);

    // The same revision again: null, and the panel is not called.
    ASSERT_TRUE(apply(update(100)).ok());
    // The repeat of revision 100 adds nothing to the panel's snapshots, so a revision must be
    // strictly newer to be shown.
    EXPECT_EQ(native_notch_snapshots().size(), 1u);
    // Another epoch: nothing stored, nothing shown.
    auto other = update(200);
    // Moving the epoch past the signed-in one makes even the higher revision 200 count for
    // nothing.
    other.session_epoch += 1;
    ASSERT_TRUE(apply(other).ok());
    EXPECT_EQ(native_notch_snapshots().size(), 1u);
}

TEST_F(NativeLauncherTest, ARefusedSnapshotClearsTheLauncher) {
    // When the panel refuses the snapshot, the apply fails with a fixed text, the launcher stays
    // inactive, and hide is called once to clear the panel.
    set_native_notch_accepts(false);
    auto applied = apply(update(100));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error(), "Could not open the native launcher.");
    EXPECT_FALSE(is_native_launcher_active(app));
    EXPECT_EQ(native_notch_hide_calls(), 1);
}

TEST_F(NativeLauncherTest, TheAgentLayoutOfThisSessionStays) {
    {
        std::lock_guard lock(app.launcher_state.mutex);
        // The layout is already in agent mode for this session. A newer snapshot raises
        // highest_revision from 50 to 100 but keeps agent mode and leaves the main window visible.
        app.launcher_state.layout.mode = LauncherMode::agent;
        app.launcher_state.layout.agent_epoch = auth->session_epoch();
        app.launcher_state.layout.phase = LauncherPhase::shown;
        app.launcher_state.layout.highest_revision = 50;
    }
    ASSERT_TRUE(apply(update(100)).ok());
    EXPECT_TRUE(host.windows.at("main").visible);
    EXPECT_EQ(app.launcher_state.layout.mode, LauncherMode::agent);
    EXPECT_EQ(app.launcher_state.layout.highest_revision, 100u);
}

TEST_F(NativeLauncherTest, ASnapshotNotNewerThanALayoutChangeIsDropped) {
    {
        std::lock_guard lock(app.launcher_state.mutex);
        // A layout change has already reached revision 100, so a snapshot of revision 100 is not
        // newer. Nothing reaches the panel and the launcher stays inactive.
        app.launcher_state.layout.highest_revision = 100;
    }
    ASSERT_TRUE(apply(update(100)).ok());
    EXPECT_TRUE(native_notch_snapshots().empty());
    EXPECT_FALSE(is_native_launcher_active(app));
}

TEST_F(NativeLauncherTest, AfterSignOutTheSnapshotStaysButCountsForNothing) {
    ASSERT_TRUE(apply(update(100)).ok());
    const auto epoch = auth->session_epoch();
    // After the epoch advances, the launcher reads as inactive even though the stored snapshot
    // remains. Actions carrying the old epoch and the new one are both dropped, because neither
    // matches a snapshot of the current session.
    auth->advance_session_epoch();
    EXPECT_FALSE(is_native_launcher_active(app));
    act("{\"action\":\"refresh\",\"sessionEpoch\":" + std::to_string(epoch) + "}");
    act("{\"action\":\"refresh\",\"sessionEpoch\":" + std::to_string(epoch + 1) + "}");
    EXPECT_TRUE(actions().empty());
}

// One action case: the JSON body, whether it must be forwarded, and an optional change made to the
// snapshot before it is applied.
struct ActionCase {
    const char* name;
    std::string action;  // the JSON without sessionEpoch, which the test adds
    bool forwarded;
    std::function<void(json&)> snapshot = nullptr;
};

class NativeLauncherActionTest : public NativeLauncherTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(NativeLauncherActionTest, ForwardsOnlyConsistentActions) {
    ASSERT_TRUE(apply(update(100, GetParam().snapshot)).ok());
    std::string text = GetParam().action;
    // Inserts the current epoch right after the opening brace as the first key, which leaves the
    // rest of the text, including any trailing text, exactly as written.
    text.insert(1, "\"sessionEpoch\":" + std::to_string(auth->session_epoch()) + ",");
    act(text);
    ASSERT_EQ(actions().size(), GetParam().forwarded ? 1u : 0u) << text;
    if (GetParam().forwarded) {
        EXPECT_EQ(actions()[0].label, "main");
        auto expected = json::parse(text);
        // The forwarded payload drops query or fennelwickId when they were null. The expected JSON
        // drops them too before the comparison, and every other key must match.
        for (const char* key : {"query", "fennelwickId"}) {
            if (expected.contains(key) && expected[key].is_null()) expected.erase(key);
        }
        EXPECT_EQ(json::parse(actions()[0].payload.dump()), expected);
    }
}

std::function<void(json&)> snapshot_field(const char* key, json value) {
    return [key, value](json& v) { v[key] = value; };
}

// Search needs a query of at most 800 bytes and no id. Launch needs the exact, case-sensitive id
// of a launchable app and no query, and is refused while loading or when an error is shown. Agent
// works without an id even while loading, but refuses a non-launchable id. Refresh and
// dismiss-notice take neither field, though a null query counts as absent. A busy snapshot blocks
// even refresh. Unknown kinds, unknown keys and trailing text are refused.
INSTANTIATE_TEST_SUITE_P(
    Actions, NativeLauncherActionTest,
    ::testing::Values(
        ActionCase{"Search", R"({"action":"search","query":"no"})", true},
        ActionCase{"SearchWithoutQuery", R"({"action":"search"})", false},
        ActionCase{"SearchWithId", R"({"action":"search","query":"no","fennelwickId":"notes"})", false},
        ActionCase{"SearchQuery800", "{\"action\":\"search\",\"query\":\"" + std::string(800, 'q') + "\"}", true},
        ActionCase{"SearchQuery801", "{\"action\":\"search\",\"query\":\"" + std::string(801, 'q') + "\"}", false},
        ActionCase{"Launch", R"({"action":"launch","fennelwickId":"notes"})", true},
        ActionCase{"LaunchWithoutId", R"({"action":"launch"})", false},
        ActionCase{"LaunchWithQuery", R"({"action":"launch","query":"","fennelwickId":"notes"})", false},
        ActionCase{"LaunchNotLaunchable", R"({"action":"launch","fennelwickId":"draft"})", false},
        ActionCase{"LaunchUnknown", R"({"action":"launch","fennelwickId":"NOTES"})", false},
        ActionCase{"LaunchWhileLoading", R"({"action":"launch","fennelwickId":"notes"})", false,
                   snapshot_field("loading", true)},
        ActionCase{"LaunchWithError", R"({"action":"launch","fennelwickId":"notes"})", false,
                   snapshot_field("error", "Down")},
        ActionCase{"AgentWithoutIdWhileLoading", R"({"action":"agent"})", true, snapshot_field("loading", true)},
        ActionCase{"AgentWithId", R"({"action":"agent","fennelwickId":"notes"})", true},
        ActionCase{"AgentNotLaunchable", R"({"action":"agent","fennelwickId":"draft"})", false},
        ActionCase{"Refresh", R"({"action":"refresh"})", true},
        ActionCase{"RefreshWithEmptyQuery", R"({"action":"refresh","query":""})", false},
        ActionCase{"RefreshWithNullQuery", R"({"action":"refresh","query":null})", true},
        ActionCase{"DismissNotice", R"({"action":"dismiss-notice"})", true},
        ActionCase{"DismissNoticeWithId", R"({"action":"dismiss-notice","fennelwickId":"notes"})", false},
        ActionCase{"Busy", R"({"action":"refresh"})", false, snapshot_field("busy", true)},
        ActionCase{"UnknownKind", R"({"action":"open"})", false},
        ActionCase{"UnknownKey", R"({"action":"refresh","x":1})", false},
        ActionCase{"TrailingText", R"({"action":"refresh"} x)", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(NativeLauncherTest, AnActionOf4096BytesIsReadAndOneByteMoreIsNot) {
    ASSERT_TRUE(apply(update(100)).ok());
    const std::string head = "{\"action\":\"refresh\",\"sessionEpoch\":" + std::to_string(auth->session_epoch()) + "}";
    // Spaces pad the valid text to exactly 4096 bytes, which is still forwarded; 4097 bytes is
    // dropped, so the count stays at one.
    act(head + std::string(4096 - head.size(), ' '));
    EXPECT_EQ(actions().size(), 1u);
    act(head + std::string(4097 - head.size(), ' '));
    EXPECT_EQ(actions().size(), 1u);
    // A well-formed action carrying the next epoch, which has no snapshot, is dropped as well.
    act("{\"action\":\"refresh\",\"sessionEpoch\":" + std::to_string(auth->session_epoch() + 1) + "}");
    EXPECT_EQ(actions().size(), 1u) << "an action of another epoch is dropped";
}

TEST_F(NativeLauncherTest, SyncNeedsTheSignedInAccountOfTheSnapshotsEpoch) {
    NativeLauncherArgs args;
    args.update = update(100);
    // With no account signed in, a valid update fails with the account-changed text.
    auto signed_out = run(sync_native_launcher(app, CommandContext<NativeLauncherArgs>{{"main", 1}, args}));
    ASSERT_FALSE(signed_out.ok());
    EXPECT_EQ(signed_out.error(), "The account or workspace changed.");
    // Repeating the first app repeats its id. With the account still signed out, the call now
    // reports invalid data, so the data is checked before the account.
    args.update.apps.push_back(args.update.apps.front());
    auto invalid = run(sync_native_launcher(app, CommandContext<NativeLauncherArgs>{{"main", 1}, args}));
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error(), "Invalid native launcher data.");
}

}  // namespace
}  // namespace mireva::test
