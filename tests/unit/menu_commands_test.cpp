// The main page's account-menu pushes: reading, limits, and which pushes replace the stored snapshot and the
// installed menu. The command runs against the local test service's account service with a profile in the
// session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_fixture.hpp"
#include "deployments/deployments.hpp"
#include "kernel/text.hpp"
#include "menu/menu_commands.hpp"

namespace mireva::test {
namespace {

using nlohmann::json;

// The three ids are fixed UUID-shaped strings. The profile in the session carries kAccount and
// kWorkspace. kOther is a second entry in every push, so the checked current item can be told
// apart from an unchecked one.
const std::string kAccount = "11111111-2222-4333-8444-555555555555";
const std::string kWorkspace = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const std::string kOther = "cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// Builds an enabled snapshot with epoch 1 and revision 1. It holds one workspace per name, with
// ids "w0", "w1" and so on, so the first name always belongs to the current workspace "w0" and
// only the names decide the outcome.
AccountMenuSnapshot with_names(std::vector<std::string> names) {
    AccountMenuSnapshot update{1, 1, "w0", {}, true};
    for (std::size_t i = 0; i < names.size(); ++i) update.workspaces.emplace_back("w" + std::to_string(i), names[i]);
    return update;
}

// The limits these rows pin down are: at most 500 workspaces; names of 1 to 512 bytes that are not
// blank once spaces, including no-break and em spaces, are trimmed; no tab, line feed, C1 control
// or DEL in a name; and ids that are unique, non-empty, dot-free and at most 128 bytes. The
// current id is checked only for length here: 128 dots pass, although a dotted id in the list is
// refused.
TEST(AccountMenuUpdate, Limits) {
    struct Row {
        const char* name;
        AccountMenuSnapshot update;
        bool accepted;
    };
    // Every workspace gets the same name "W" and the current id is empty, so only the count and
    // the distinct ids vary.
    auto many = [](std::size_t n) {
        AccountMenuSnapshot update{1, 1, "", {}, true};
        for (std::size_t i = 0; i < n; ++i) update.workspaces.emplace_back("w" + std::to_string(i), "W");
        return update;
    };
    // Builds a snapshot with a single workspace whose id is the value under test. The current id
    // is left empty so that it cannot be the reason for a refusal.
    auto with_id = [](std::string id) { return AccountMenuSnapshot{1, 1, "", {{std::move(id), "W"}}, true}; };
    const std::vector<Row> rows = {
        {"500 workspaces", many(500), true},
        {"501 workspaces", many(501), false},
        {"no workspaces", many(0), true},
        {"a name of 512 bytes", with_names({std::string(512, 'n')}), true},
        {"a name of 513 bytes", with_names({std::string(513, 'n')}), false},
        {"a name padded with spaces", with_names({"  Studio  "}), true},
        {"a name of spaces only", with_names({"   "}), false},
        {"a name of no-break spaces only", with_names({"\xC2\xA0\xE2\x80\x83"}), false},
        {"an empty name", with_names({""}), false},
        {"a tab", with_names({"Stu\tdio"}), false},
        {"a line feed", with_names({"Stu\ndio"}), false},
        {"a C1 control",
         with_names({"Stu\xC2\x85"
                     "dio"}),
         false},
        {"DEL",
         with_names({"Stu\x7F"
                     "dio"}),
         false},
        {"an ampersand and emoji", with_names({"R&D \xF0\x9F\x98\x80"}), true},
        {"two workspaces with one id", AccountMenuSnapshot{1, 1, "", {{"a", "A"}, {"a", "B"}}, true}, false},
        {"an id with a dot", with_id("a.b"), false},
        {"an empty id", with_id(""), false},
        {"an id of 128 bytes", with_id(std::string(128, 'x')), true},
        {"an id of 129 bytes", with_id(std::string(129, 'x')), false},
        {"a current id of 128 bytes", AccountMenuSnapshot{1, 1, std::string(128, '.'), {}, true}, true},
        {"a current id of 129 bytes", AccountMenuSnapshot{1, 1, std::string(129, 'x'), {}, true}, false},
    };
    // Each row's name is streamed into the failure message, so a failing case can be identified
    // without a debugger.
    for (const auto& row : rows) EXPECT_EQ(account_menu_update_within_limits(row.update), row.accepted) << row.name;
}

// The object form is read by key, and unknown keys such as "x" and "extra" are ignored. The array
// form is positional: epoch, revision, current id, workspaces, enabled. Here [4, 9, ...] gives
// epoch 4 and revision 9.
TEST(AccountMenuUpdate, ReadsAnObjectOrAnArray) {
    auto object = decode_account_menu_update(json::parse(
        R"({"sessionEpoch":4,"revision":9,"currentWorkspaceId":"w","workspaces":[{"id":"w","name":"W","x":1}],"enabled":true,"extra":0})"));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->session_epoch, 4u);
    EXPECT_EQ(object->revision, 9u);
    EXPECT_EQ(object->workspaces, (std::vector<std::pair<std::string, std::string>>{{"w", "W"}}));
    auto array = decode_account_menu_update(json::parse(R"([4, 9, "w", [{"id":"w","name":"W"}], false])"));
    ASSERT_TRUE(array);
    EXPECT_FALSE(array->enabled);

    // These rows are refused: a missing "enabled"; an epoch that is negative, fractional or a
    // string; a null current id; a workspace without a name; "enabled" given as a number; an array
    // of four items; and a bare string.
    for (const char* text : {
             R"({"sessionEpoch":4,"revision":9,"currentWorkspaceId":"w","workspaces":[]})",
             R"({"sessionEpoch":-1,"revision":9,"currentWorkspaceId":"w","workspaces":[],"enabled":true})",
             R"({"sessionEpoch":1.5,"revision":9,"currentWorkspaceId":"w","workspaces":[],"enabled":true})",
             R"({"sessionEpoch":"1","revision":9,"currentWorkspaceId":"w","workspaces":[],"enabled":true})",
             R"({"sessionEpoch":1,"revision":9,"currentWorkspaceId":null,"workspaces":[],"enabled":true})",
             R"({"sessionEpoch":1,"revision":9,"currentWorkspaceId":"w","workspaces":[{"id":"w"}],"enabled":true})",
             R"({"sessionEpoch":1,"revision":9,"currentWorkspaceId":"w","workspaces":[],"enabled":1})",
             R"([4, 9, "w", []])",
             R"("update")",
         }) {
        EXPECT_FALSE(decode_account_menu_update(json::parse(text))) << text;
    }
}

// Deployments are loaded for the session's API base URL, so that a push can update that
// deployment's cached workspaces. The snapshot is cleared so that each test starts with none
// stored. The profile is the account that pushes are compared against.
class SyncAccountMenuTest : public AccountFixture {
protected:
    SyncAccountMenuTest() {
        app.deployments = load_deployments(current_api_base_url(*auth), std::nullopt);
        {
            std::lock_guard lock(app.account_menu.mutex);
            app.account_menu.snapshot.reset();
        }
        with_session([](AuthSession& session) {
            session.profile = nlohmann::ordered_json{{"id", kAccount}, {"workspaceId", kWorkspace}, {"email", "a@b.c"}};
        });
    }

    // Builds an object-form push for the live session epoch, listing kWorkspace as "Studio" and
    // then kOther as "Home". The current workspace defaults to the profile's, so a push disagrees
    // with the account only when a test asks for it.
    json update(std::uint64_t revision, bool enabled = true, std::string current = kWorkspace) {
        return {
            {"sessionEpoch", auth->session_epoch()},
            {"revision", revision},
            {"currentWorkspaceId", current},
            {"workspaces", json::array({{{"id", kWorkspace}, {"name", "Studio"}}, {{"id", kOther}, {"name", "Home"}}})},
            {"enabled", enabled}};
    }

    // Runs the command while the test thread serves the fake main thread.
    CommandAnswer sync(json value) {
        // The push travels under the "update" key of the command's arguments, just as a page call
        // would send it.
        CommandContext<AccountMenuUpdateArgs> context = command_args({{"update", std::move(value)}});
        // The answer slot is shared between the test thread, which polls it, and the spawned
        // coroutine, which fills it. Shared ownership keeps the slot alive even if the wait gives
        // up first.
        auto answer = std::make_shared<std::optional<CommandAnswer>>();
        // The coroutine takes its inputs as parameters rather than captures. Parameters are moved
        // into the coroutine frame, whereas captures would live in the temporary lambda object,
        // which is gone once spawn returns.
        runtime.spawn([](App& a, CommandContext<AccountMenuUpdateArgs> c,
                         std::shared_ptr<std::optional<CommandAnswer>> out) -> rt::Task<void> {
            auto step = sync_account_menu(a, std::move(c));
            auto result = co_await std::move(step);
            *out = std::move(result);
        }(app, std::move(context), answer));
        // When no answer arrives in time, the returned value is the failed answer built from "no
        // answer", which the caller's assertion then reports.
        EXPECT_TRUE(eventually([&] { return answer->has_value(); }));
        return answer->value_or(fail("no answer"));
    }

    // Copies the snapshot under the menu mutex, because the command may write it from the
    // runtime's thread.
    std::optional<AccountMenuSnapshot> stored() {
        std::lock_guard lock(app.account_menu.mutex);
        return app.account_menu.snapshot;
    }
};

// Menu item ids take the form "mireva-workspace:<epoch>:<revision>:<workspace id>". With epoch 3
// and revision 10, the current item is "mireva-workspace:3:10:aaaaaaaa-…", and it must be checked.
TEST_F(SyncAccountMenuTest, APushIsStoredAndBuildsTheMenuAndTheCache) {
    auto answer = sync(update(10));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->revision, 10u);
    ASSERT_TRUE(host.menu_bar);
    const std::string prefix = "mireva-workspace:" + std::to_string(auth->session_epoch()) + ":10:";
    const MenuItem* current = find_menu_item(host.menu_bar->entries, prefix + kWorkspace);
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->checked);
    EXPECT_NE(find_menu_item(host.menu_bar->entries, prefix + kOther), nullptr);
    // The deployment's cached workspaces follow the page's list.
    auto entry = find_deployment(*app.deployments, short_sha256_hex(current_api_base_url(*auth).href()));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->workspaces, (std::vector<CachedWorkspace>{{kWorkspace, "Studio"}, {kOther, "Home"}}));
}

// A push whose revision is equal to or lower than the stored one answers success, but it neither
// reinstalls the menu nor replaces the stored snapshot.
TEST_F(SyncAccountMenuTest, StaleAndForeignPushesSucceedWithoutEffect) {
    ASSERT_TRUE(sync(update(10)));
    const int installs = host.menu_installs;
    ASSERT_TRUE(sync(update(10)));  // the same revision again
    ASSERT_TRUE(sync(update(9)));
    EXPECT_EQ(host.menu_installs, installs);
    EXPECT_EQ(stored()->revision, 10u);

    // A push of an older snapshot's session is replaced by the first push of the new one, whatever the
    // revisions are.
    {
        // This forges a stored snapshot from the previous epoch with the high revision 99. A
        // revision-5 push from the live epoch must still replace it.
        std::lock_guard lock(app.account_menu.mutex);
        app.account_menu.snapshot->session_epoch = auth->session_epoch() - 1;
        app.account_menu.snapshot->revision = 99;
    }
    ASSERT_TRUE(sync(update(5)));
    EXPECT_EQ(stored()->revision, 5u);
    EXPECT_EQ(stored()->session_epoch, auth->session_epoch());
}

// A current workspace that differs from the profile's, or an epoch other than the session's, is
// refused with one shared message. A list that breaks the limits gets its own message. Because
// every push here is refused, nothing is ever stored.
TEST_F(SyncAccountMenuTest, APushThatDisagreesWithTheAccountIsRefused) {
    auto other_workspace = sync(update(10, true, "bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
    ASSERT_FALSE(other_workspace);
    EXPECT_EQ(other_workspace.error(), "The account or workspace changed.");

    json old_epoch = update(11);
    old_epoch["sessionEpoch"] = auth->session_epoch() + 1;
    auto refused = sync(old_epoch);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The account or workspace changed.");

    json invalid = update(12);
    invalid["workspaces"].push_back({{"id", "a.b"}, {"name", "Bad"}});
    auto bad = sync(invalid);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid native workspace menu.");
    EXPECT_FALSE(stored());
}

// A disabled push is accepted, but it leaves the deployment's cached workspaces empty. When the
// install fails, the answer is an error and the stored revision stays at 10 rather than moving to
// 11.
TEST_F(SyncAccountMenuTest, ADisabledPushLeavesTheCacheAndAFailedInstallKeepsTheSnapshot) {
    ASSERT_TRUE(sync(update(10, false)));
    auto entry = find_deployment(*app.deployments, short_sha256_hex(current_api_base_url(*auth).href()));
    EXPECT_TRUE(entry->workspaces.empty());

    host.fail_menu_install = true;
    auto failed = sync(update(11));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not update the native account menu");
    EXPECT_EQ(stored()->revision, 10u);
}

}  // namespace
}  // namespace mireva::test
