// The panel's records and pure rules: reading the core's snapshot, writing actions, the gate, the display
// order, selection, version test and the text rules.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "notch/notch_records.hpp"

namespace mireva::native::notch {
namespace {

using nlohmann::json;

// The snapshot exactly as the core writes it: every key present, absent texts as null.
json core_snapshot() {
    // Every key is present and the second app is unlaunchable with a reason. Each table row below
    // edits one key of a fresh copy of this known-good base, so any change in whether it reads
    // comes from that one edit.
    return json::parse(R"({"sessionEpoch":3,"revision":12,"workspaceName":"Acme","query":"sal","loading":false,
        "busy":false,"completedLaunches":0,
        "apps":[{"id":"sales","name":"Sales board","description":null,"starred":true,"launchable":true,
                 "unavailableReason":null},
                {"id":"ops","name":"Ops","description":"Runbooks","starred":false,"launchable":false,
                 "unavailableReason":"Building"}],
        "error":null,"notice":null,"starredOnly":false})");
}

// Reading goes through text. The JSON is dumped and passed to read_notch_snapshot, which returns
// either a snapshot or a non-empty error. The ASSERT prints that error when the read fails.
TEST(NotchSnapshotRead, ReadsTheCoresSnapshot) {
    const auto result = read_notch_snapshot(core_snapshot().dump());
    ASSERT_TRUE(result.snapshot) << result.error;
    const NotchSnapshot& s = *result.snapshot;
    EXPECT_EQ(s.session_epoch, 3u);
    EXPECT_EQ(s.revision, 12u);
    EXPECT_EQ(s.workspace_name, "Acme");
    EXPECT_EQ(s.query, "sal");
    EXPECT_EQ(s.completed_launches, 0u);
    // The JSON error is null, so the optional is empty. A null and a missing optional text read
    // the same way.
    EXPECT_FALSE(s.error);
    ASSERT_EQ(s.apps.size(), 2u);
    // NotchApp compares field by field in the order id, name, description, starred, launchable,
    // unavailable reason. A null description becomes std::nullopt, not an empty string.
    EXPECT_EQ(s.apps[0], (NotchApp{"sales", "Sales board", std::nullopt, true, true, std::nullopt}));
    EXPECT_EQ(s.apps[1], (NotchApp{"ops", "Ops", "Runbooks", false, false, "Building"}));
}

// One row of the table. edit changes the copy, and accepted says whether reading must succeed.
// check is left empty on rejected rows and only inspects a snapshot that was actually produced.
struct ReadCase {
    const char* name;
    std::function<void(json&)> edit;
    bool accepted;
    std::function<void(const NotchSnapshot&)> check = {};
};

// Rows cover required keys removed, optional keys removed or nulled, unknown keys, boundary
// numbers and wrong types. Missing-key rows edit the second item in apps, so a fault inside the
// array must still reject the whole snapshot.
TEST(NotchSnapshotRead, TableOfMissingWrongAndNullValues) {
    const ReadCase cases[] = {
        // Every required key of the snapshot and of an item, missing.
        {"no sessionEpoch", [](json& j) { j.erase("sessionEpoch"); }, false},
        {"no revision", [](json& j) { j.erase("revision"); }, false},
        {"no workspaceName", [](json& j) { j.erase("workspaceName"); }, false},
        {"no query", [](json& j) { j.erase("query"); }, false},
        {"no loading", [](json& j) { j.erase("loading"); }, false},
        {"no busy", [](json& j) { j.erase("busy"); }, false},
        {"no apps", [](json& j) { j.erase("apps"); }, false},
        {"no starredOnly", [](json& j) { j.erase("starredOnly"); }, false},
        {"item without id", [](json& j) { j["apps"][1].erase("id"); }, false},
        {"item without name", [](json& j) { j["apps"][1].erase("name"); }, false},
        {"item without starred", [](json& j) { j["apps"][1].erase("starred"); }, false},
        // Optional keys, missing or null.
        {"no completedLaunches", [](json& j) { j.erase("completedLaunches"); }, true,
         [](const NotchSnapshot& s) { EXPECT_FALSE(s.completed_launches); }},
        {"null completedLaunches", [](json& j) { j["completedLaunches"] = nullptr; }, true,
         [](const NotchSnapshot& s) { EXPECT_FALSE(s.completed_launches); }},
        {"no error or notice",
         [](json& j) {
             j.erase("error");
             j.erase("notice");
         },
         true,
         [](const NotchSnapshot& s) {
             EXPECT_FALSE(s.error);
             EXPECT_FALSE(s.notice);
         }},
        {"texts in error and notice",
         [](json& j) {
             j["error"] = "Offline";
             j["notice"] = "";
         },
         true,
         [](const NotchSnapshot& s) {
             EXPECT_EQ(s.error, "Offline");
             EXPECT_EQ(s.notice, "");
         }},
        {"item without launchable", [](json& j) { j["apps"][0].erase("launchable"); }, true,
         [](const NotchSnapshot& s) { EXPECT_FALSE(s.apps[0].launchable); }},
        {"item with null launchable", [](json& j) { j["apps"][0]["launchable"] = nullptr; }, true,
         [](const NotchSnapshot& s) { EXPECT_FALSE(s.apps[0].launchable); }},
        {"item without optional texts",
         [](json& j) {
             j["apps"][1].erase("description");
             j["apps"][1].erase("unavailableReason");
         },
         true,
         [](const NotchSnapshot& s) {
             EXPECT_FALSE(s.apps[1].description);
             EXPECT_FALSE(s.apps[1].unavailable_reason);
         }},
        // Unknown keys are ignored at both levels.
        {"unknown keys",
         [](json& j) {
             j["theme"] = {{"dark", true}};
             j["apps"][0]["icon"] = 7;
         },
         true, [](const NotchSnapshot& s) { EXPECT_EQ(s.apps.size(), 2u); }},
        {"empty apps", [](json& j) { j["apps"] = json::array(); }, true,
         [](const NotchSnapshot& s) { EXPECT_TRUE(s.apps.empty()); }},
        {"largest 64-bit revision", [](json& j) { j["revision"] = UINT64_MAX; }, true,
         [](const NotchSnapshot& s) { EXPECT_EQ(s.revision, UINT64_MAX); }},
        // Wrong types, numbers that are not unsigned 64-bit integers included.
        {"negative revision", [](json& j) { j["revision"] = -1; }, false},
        {"fractional epoch", [](json& j) { j["sessionEpoch"] = 1.5; }, false},
        {"integral float revision", [](json& j) { j["revision"] = 5.0; }, false},
        {"revision as text", [](json& j) { j["revision"] = "12"; }, false},
        {"null revision", [](json& j) { j["revision"] = nullptr; }, false},
        {"negative completedLaunches", [](json& j) { j["completedLaunches"] = -2; }, false},
        {"workspaceName null", [](json& j) { j["workspaceName"] = nullptr; }, false},
        {"query as number", [](json& j) { j["query"] = 4; }, false},
        {"loading as text", [](json& j) { j["loading"] = "false"; }, false},
        {"busy as 0", [](json& j) { j["busy"] = 0; }, false},
        {"starredOnly null", [](json& j) { j["starredOnly"] = nullptr; }, false},
        {"apps as object", [](json& j) { j["apps"] = json::object(); }, false},
        {"item not an object", [](json& j) { j["apps"][1] = "ops"; }, false},
        {"item id as number", [](json& j) { j["apps"][0]["id"] = 7; }, false},
        {"item starred null", [](json& j) { j["apps"][0]["starred"] = nullptr; }, false},
        {"item launchable as text", [](json& j) { j["apps"][0]["launchable"] = "yes"; }, false},
        {"item description as array", [](json& j) { j["apps"][0]["description"] = json::array(); }, false},
        {"error as bool", [](json& j) { j["error"] = true; }, false},
        {"notice as number", [](json& j) { j["notice"] = 1; }, false},
    };
    // Each row starts from its own copy of core_snapshot, so one edit never leaks into later rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json j = core_snapshot();
        c.edit(j);
        const auto result = read_notch_snapshot(j.dump());
        // A rejected read must also carry a message, so a refusal is always explained.
        EXPECT_EQ(result.snapshot.has_value(), c.accepted) << result.error;
        if (!c.accepted) {
            EXPECT_FALSE(result.error.empty());
        }
        // check runs only on a produced snapshot. If an optional row is wrongly rejected, the
        // EXPECT above fails and the check is skipped.
        if (result.snapshot && c.check) c.check(*result.snapshot);
    }
}

// Each text is not exactly one JSON object. The cases are: empty text, non-object values, an
// unterminated object, two objects, trailing text, a string holding an object, and an epoch one
// past the largest unsigned 64-bit value.
TEST(NotchSnapshotRead, RejectsTextThatIsNotOneObject) {
    for (const char* text : {"", "null", "[]", "42", "{\"sessionEpoch\":1", "{} {}", "{\"a\":1} x", "\"{}\"",
                             "{\"sessionEpoch\":18446744073709551616}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_notch_snapshot(text).snapshot);
    }
    // A revision past 2^64 - 1 is read as a float and refused rather than wrapped.
    json j = core_snapshot();
    std::string text = j.dump();
    // The swap is done on the dumped text because a json value cannot hold 2^64. The dump is
    // compact, and 13 is the length of "revision":12 with its quotes, so exactly that key and
    // value are replaced.
    text.replace(text.find("\"revision\":12"), 13, "\"revision\":18446744073709551616");
    EXPECT_FALSE(read_notch_snapshot(text).snapshot);

    // Texts must be UTF-8: a stray byte or a lone surrogate escape fails the snapshot instead of reaching
    // the widgets.
    const std::pair<const char*, bool> names[] = {{"Ops \xFF", false}, {"\\ud800x", false}, {"Ops \\u00e9", true}};
    for (const auto& name : names) {
        std::string edited = j.dump();
        // Five is the length of the quoted "Ops". Only the name has that capitalised text, so only
        // the second app's name is replaced.
        edited.replace(edited.find("\"Ops\""), 5, std::string("\"") + name.first + "\"");
        EXPECT_EQ(read_notch_snapshot(edited).snapshot.has_value(), name.second) << name.first;
    }
}

// The app output is compared after parsing, so key order and spacing do not matter. The embedded
// quotes check that the name is escaped on the way out.
TEST(NotchRecordsWrite, AppAndActionLeaveAbsentKeysOut) {
    const NotchApp app{"ops", "Ops \"beta\"", std::nullopt, false, true, std::nullopt};
    EXPECT_EQ(json::parse(write_notch_app(app)),
              json::parse(R"({"id":"ops","name":"Ops \"beta\"","starred":false,"launchable":true})"));

    struct ActionCase {
        NotchAction action;
        const char* expected;
    };
    // Fields run action, session epoch, query, fennelwick id. The expected texts are compared as
    // strings, so the key order shown here and the compact layout are part of what the writer must
    // produce.
    const ActionCase cases[] = {
        {{"launch", 9, std::nullopt, "ops"}, R"({"action":"launch","fennelwickId":"ops","sessionEpoch":9})"},
        {{"search", 18446744073709551615ull, "  café ☕ ", std::nullopt},
         R"({"action":"search","query":"  café ☕ ","sessionEpoch":18446744073709551615})"},
        {{"agent", 1, std::nullopt, std::nullopt}, R"({"action":"agent","sessionEpoch":1})"},
        {{"dismiss-notice", 0, std::nullopt, std::nullopt}, R"({"action":"dismiss-notice","sessionEpoch":0})"},
    };
    for (const auto& c : cases) {
        const auto written = write_notch_action(c.action);
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, c.expected);  // compact: no white space between tokens
        // An absent optional must be left out entirely, never written as null.
        EXPECT_EQ(written->find("null"), std::string::npos);
    }
    // Text the core could not read as UTF-8 is not sent at all.
    EXPECT_FALSE(write_notch_action({"search", 1, std::string("\xC3\x28"), std::nullopt}));
}

// Only revision and epoch are set and every other field keeps its default, so the gate tests
// depend on these two alone.
NotchSnapshot with_revision(std::uint64_t revision, std::uint64_t epoch = 1) {
    NotchSnapshot s;
    s.revision = revision;
    s.session_epoch = epoch;
    return s;
}

// The gate holds the last accepted revision and epoch as optionals. accept passes a snapshot only
// when no revision is held yet or the new revision is strictly greater, and the epoch takes no
// part in that decision.
TEST(NotchSnapshotGate, AcceptsOnlyRisingRevisionsUntilReset) {
    NotchSnapshotGate gate;
    const std::pair<std::uint64_t, bool> sequence[] = {{5, true}, {7, true}, {6, false}, {7, false}, {8, true}};
    // Traced: 5 passes on the empty gate and 7 passes as higher. Then 6 and a repeated 7 are
    // refused, and 8 passes, leaving the gate at 8.
    for (const auto& step : sequence) EXPECT_EQ(gate.accept(with_revision(step.first)), step.second) << step.first;
    EXPECT_EQ(gate.revision, 8u);

    // A new session gets no pass: its revision must still be higher.
    EXPECT_FALSE(gate.accept(with_revision(3, 2)));
    // Epoch 2 with revision 3 is refused because 3 is not above 8. The stored epoch stays 1, since
    // a refused snapshot changes nothing.
    EXPECT_EQ(gate.session_epoch, 1u);
    EXPECT_TRUE(gate.accept(with_revision(9, 2)));
    // Revision 9 passes, and the gate stores the new epoch along with it.
    EXPECT_EQ(gate.session_epoch, 2u);

    // reset empties both optionals, so the next revision passes whatever its value.
    gate.reset();
    EXPECT_FALSE(gate.revision);
    EXPECT_FALSE(gate.session_epoch);
    EXPECT_TRUE(gate.accept(with_revision(1)));
    // Revision 0 is accepted by an empty gate (nothing seen yet) and by nothing after it.
    gate.reset();
    EXPECT_TRUE(gate.accept(with_revision(0)));
    EXPECT_FALSE(gate.accept(with_revision(0)));
}

// Test apps all share the name "App" and have no texts; only id, starred and launchable vary.
NotchApp app(std::string id, bool starred, bool launchable = true) {
    return NotchApp{std::move(id), "App", std::nullopt, starred, launchable, std::nullopt};
}

std::vector<std::string> ids(const std::vector<NotchApp>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.id);
    return out;
}

// ordered_apps keeps the first item of each id and drops later ones. It then lists the starred
// apps in their order, followed by at most twenty unstarred apps.
TEST(NotchOrderedApps, StarredFirstTwentyUnstarredFirstOfEachId) {
    NotchSnapshot s;
    s.apps = {app("a", false), app("b", true), app("a", true), app("c", false), app("b", false), app("d", true)};
    // The later "a" is starred but dropped: the first item of an id decides.
    EXPECT_EQ(ids(ordered_apps(s)), (std::vector<std::string>{"b", "d", "a", "c"}));

    NotchSnapshot many;
    for (int i = 0; i < 30; ++i) many.apps.push_back(app("u" + std::to_string(i), false));
    for (int i = 0; i < 3; ++i) many.apps.push_back(app("s" + std::to_string(i), true));
    const auto ordered = ordered_apps(many);
    // Thirty unstarred plus three starred gives 3 + 20 = 23. The starred apps move ahead even
    // though they come last, and the unstarred list stops at u19.
    ASSERT_EQ(ordered.size(), 23u);
    EXPECT_EQ(ids(ordered)[0], "s0");
    EXPECT_EQ(ids(ordered)[2], "s2");
    EXPECT_EQ(ids(ordered)[3], "u0");
    EXPECT_EQ(ids(ordered)[22], "u19");

    NotchSnapshot starred;
    for (int i = 0; i < 30; ++i) starred.apps.push_back(app("s" + std::to_string(i), true));
    for (int i = 0; i < 5; ++i) starred.apps.push_back(app("u" + std::to_string(i), false));
    // Starred apps have no cap: 30 starred plus all 5 unstarred is 35.
    EXPECT_EQ(ordered_apps(starred).size(), 35u);

    // Duplicates do not use up the twenty places.
    NotchSnapshot dupes;
    for (int i = 0; i < 25; ++i) dupes.apps.push_back(app("x", false));
    for (int i = 0; i < 21; ++i) dupes.apps.push_back(app("y" + std::to_string(i), false));
    const auto deduped = ordered_apps(dupes);
    // The 25 copies of x collapse to one. That leaves x plus y0 through y18 to fill the twenty
    // unstarred places.
    ASSERT_EQ(deduped.size(), 20u);
    EXPECT_EQ(deduped[0].id, "x");
    EXPECT_EQ(deduped[19].id, "y18");
}

// results_match holds only when the snapshot is not loading, has no error, and its query equals
// the search once white space is trimmed from both ends.
TEST(NotchResultsMatch, SettledResultsForTheTrimmedSearch) {
    NotchSnapshot s;
    s.query = "sales q3";
    struct Case {
        const char* search;
        bool loading;
        std::optional<std::string> error;
        bool match;
    };
    const Case cases[] = {
        {"sales q3", false, std::nullopt, true},
        {" \t sales q3\n", false, std::nullopt, true},
        {"\u00A0sales q3\u2029\u0085\u000B", false, std::nullopt, true},  // Unicode spaces and separators
        {"sales  q3", false, std::nullopt, false},                        // inner white space counts
        {"Sales q3", false, std::nullopt, false},                         // exact comparison
        {"sales q3\u200B", false, std::nullopt, false},                   // zero width space is not white space
        {"sales q3", true, std::nullopt, false},
        {"sales q3", false, "Offline", false},
        {"sales q3", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        s.loading = c.loading;
        s.error = c.error;
        EXPECT_EQ(results_match(s, c.search), c.match);
    }
    s.loading = false;
    s.error.reset();
    s.query = "";
    // An empty query matches a search made only of white space, since trimming leaves it empty.
    EXPECT_TRUE(results_match(s, "  \n "));
}

// Only launchable items can be selected. Results are indices into the given list, and -1 means
// nothing can be selected.
TEST(NotchSelection, InitialAndMovedIndexOverLaunchableItems) {
    // Index:                0: x    1: a      2: y    3: b     4: a again (launchable)
    const std::vector<NotchApp> apps = {app("x", false, false), app("a", false, false), app("y", false),
                                        app("b", false), app("a", false)};
    // With no preferred id, the first launchable item, index 2, is chosen.
    EXPECT_EQ(NotchSelection::initial_index(apps, std::nullopt), 2);
    EXPECT_EQ(NotchSelection::initial_index(apps, std::string("b")), 3);
    EXPECT_EQ(NotchSelection::initial_index(apps, std::string("a")), 4);  // the first launchable "a"
    EXPECT_EQ(NotchSelection::initial_index(apps, std::string("x")), 2);  // not launchable: first launchable
    EXPECT_EQ(NotchSelection::initial_index(apps, std::string("gone")), 2);
    // A list with nothing launchable gives -1, whatever id is asked for.
    EXPECT_EQ(NotchSelection::initial_index({app("x", false, false)}, std::string("x")), -1);
    EXPECT_EQ(NotchSelection::initial_index({}, std::nullopt), -1);

    struct Move {
        int current;
        int step;
        int expected;
    };
    // Moves step over the launchable items 2, 3 and 4 only, wrapping at both ends. Traced: +4 from
    // 2 goes 3, 4, 2, 3 and lands on 3. From no selection or from an unlaunchable item, +1 lands
    // on the first launchable and -1 on the last. A step of 0 from no selection gives the last.
    const Move moves[] = {
        {2, +1, 3},  {3, +1, 4},  {4, +1, 2},  // wraps from the last launchable item to the first
        {2, -1, 4},  {3, -1, 2},               // and back
        {-1, +1, 2}, {-1, -1, 4},              // from no selection
        {0, +1, 2},  {1, -1, 4},               // from an unlaunchable item
        {2, +4, 3},  {2, -4, 4},  {2, 0, 2},   // steps larger than the count
        {-1, 0, 4},
    };
    for (const auto& m : moves) {
        EXPECT_EQ(NotchSelection::moved_index(apps, m.current, m.step), m.expected) << m.current << " by " << m.step;
    }
    EXPECT_EQ(NotchSelection::moved_index({app("x", false, false)}, 0, 1), -1);
    EXPECT_EQ(NotchSelection::moved_index({}, -1, -1), -1);
    // INT32_MIN is -2147483648, which is 1 modulo 3. Over three launchable items it therefore
    // moves one place from index 2 to index 3, and the step must be reduced without overflowing.
    EXPECT_EQ(NotchSelection::moved_index(apps, 2, INT32_MIN), 3);
}

// A version has three dot-separated parts of one to nine ASCII digits each, with leading zeros
// allowed. No prefix, suffix, empty part, space or non-ASCII byte is accepted.
TEST(NotchUpdateVersion, ThreePartsOfOneToNineDigits) {
    const std::pair<const char*, bool> cases[] = {
        {"1.2.3", true},   {"01.2.3", true},      {"0.0.0", true},           {"123456789.1.1", true},
        {"1.2", false},    {"1.2.3.4", false},    {"1..3", false},           {"01.2.x", false},
        {"v1.2.3", false}, {"1.2.3-beta", false}, {"1234567890.1.1", false}, {"", false},
        {".1.2", false},   {"1.2.", false},       {" 1.2.3", false},         {"1.2.\xD9\xA3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_update_version(c.first), c.second) << c.first;
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// limit_search_text keeps at most 200 UTF-16 units but never splits a user-perceived character. A
// character that would cross the limit is dropped whole, never cut.
TEST(NotchSearchLimit, KeepsWholeCharactersWithinTwoHundredUnits) {
    const std::string a199 = repeat("a", 199);
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Traced, emoji with skin tone: 199 letters plus two surrogate pairs is 203 units, so the
    // whole cluster goes. Flag: two regional indicators take four units. After 196 letters they
    // end at exactly 200 and are kept, while after 197 they would end at 201 and are dropped.
    const Case cases[] = {
        {"short text unchanged", "café ☕", "café ☕"},
        {"250 letters cut to 200", repeat("x", 250), repeat("x", 200)},
        {"exactly 200 letters", repeat("x", 200), repeat("x", 200)},
        {"emoji with skin tone crossing the limit", a199 + "\U0001F44D\U0001F3FD", a199},
        {"surrogate pair ending at 200", repeat("a", 198) + "\U0001F600b", repeat("a", 198) + "\U0001F600"},
        {"surrogate pair crossing 200", a199 + "\U0001F600", a199},
        {"combining mark kept with its base", repeat("a", 198) + "e\u0301z", repeat("a", 198) + "e\u0301"},
        {"combining marks crossing the limit", a199 + "e\u0301\u0302", a199},
        {"flag crossing the limit", repeat("a", 197) + "\U0001F1EB\U0001F1F7", repeat("a", 197)},
        {"flag ending at 200", repeat("a", 196) + "\U0001F1EB\U0001F1F7!", repeat("a", 196) + "\U0001F1EB\U0001F1F7"},
        {"family emoji dropped whole", repeat("a", 190) + "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
         repeat("a", 190)},
        {"CJK in the basic plane counts one unit", repeat("漢", 201), repeat("漢", 200)},
        {"CR LF is one character", a199 + "\r\n", a199},
        {"empty", "", ""},
    };
    // Also traced: CR LF is one character, so after 199 letters the pair is dropped together
    // rather than keeping a lone CR.
    for (const auto& c : cases) EXPECT_EQ(limit_search_text(c.input), c.expected) << c.name;
}

TEST(NotchLabels, UnavailableTextAndInitials) {
    // The fallback text applies only when no reason is set. An empty reason is shown as empty
    // text.
    EXPECT_EQ(unavailable_text(app("a", false)), "Preview unavailable");
    NotchApp reasoned = app("a", false);
    reasoned.unavailable_reason = "";
    EXPECT_EQ(unavailable_text(reasoned), "");
    reasoned.unavailable_reason = "Still building";
    EXPECT_EQ(unavailable_text(reasoned), "Still building");

    // Initials take the first character of each of the first two words, splitting on Unicode white
    // space, and upper-case them fully. A first character keeps its combining marks. Traced:
    // "straße ßig" gives S plus SS, which is SSS.
    const std::pair<const char*, const char*> initials[] = {
        {"quarterly sales board", "QS"},
        {"  sales\t\n board ", "SB"},
        {"ops", "O"},
        {"   \u2003\n", ""},
        {"", ""},
        {"élan vital", "ÉV"},
        {"e\u0301lan vital", "E\u0301V"},  // the first character keeps its combining mark
        {"straße ßig", "SSS"},             // full upper-casing: ß becomes SS
        {"\U0001F680 launch pad", "\U0001F680L"},
        {"東京 大阪", "東大"},
        {"a\u00A0b", "AB"},  // no-break space separates words
    };
    for (const auto& c : initials) EXPECT_EQ(app_initials(c.first), c.second) << c.first;
}

}  // namespace
}  // namespace mireva::native::notch
