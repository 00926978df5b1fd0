// The main page's account commands, and the one table of every operation that moves the session epoch.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "account/auth_commands.hpp"
#include "account/sign_in.hpp"
#include "account/tokens.hpp"
#include "account_fixture.hpp"
#include "opener_on_path.hpp"

namespace mireva::test {
namespace {

using testservice::Reply;

// Each helper sends one command through the fixture's run. workspace(i) reads the i-th workspace
// id of the test service's default account.
class AuthCommandsTest : public AccountFixture {
protected:
    CommandAnswer status() { return run(auth_status(app, command_args())); }
    CommandAnswer logout() { return run(auth_logout(app, command_args())); }
    CommandAnswer switch_to(const std::string& workspace) {
        return run(switch_workspace(app, command_args({{"workspaceId", workspace}})));
    }
    std::string workspace(std::size_t index) {
        return service.account(service.default_account_id()).workspaces.at(index).id;
    }
};

// A redirect that arrives with no sign-in pending is reported once by status as an error, and the
// next status is plain signed out again. After sign_in the profile shows epoch 2.
TEST_F(AuthCommandsTest, StatusReportsAFailedCallbackOnceThenTheAccount) {
    auto signed_out = status();
    ASSERT_TRUE(signed_out.ok());
    EXPECT_TRUE(signed_out->is_null());

    callback("com.halvoranlabs.mireva.desktop://oauth/callback?code=x&state=y");
    auto failed = status();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Sign-in failed: No sign-in is pending.");
    EXPECT_TRUE(status()->is_null());

    ASSERT_EQ(sign_in(), std::nullopt);
    auto profile = status();
    ASSERT_TRUE(profile.ok());
    EXPECT_EQ((*profile)["id"], service.default_account_id());
    EXPECT_EQ((*profile)["desktopEpoch"], 2u);
    // Starting a sign-in empties a failure nobody has read yet.
    callback("com.halvoranlabs.mireva.desktop://oauth/callback");
    (void)run(begin_sign_in(app));
    EXPECT_TRUE(status().ok());
}

// With a valid session, status refreshes and loads without moving the epoch. After the access
// token is dropped, status must refresh, and the scripted invalid_grant ends the session: status
// answers null, the epoch goes from 1 to 2, and the follow-ups run.
TEST_F(AuthCommandsTest, StatusRunsTheFollowUpsWhenTheEpochMovedWhileItRan) {
    start_signed_in();
    ASSERT_TRUE(status().ok());  // refreshed and loaded: the epoch stays
    EXPECT_EQ(auth->session_epoch(), 1u);
    EXPECT_FALSE(followups_ran());

    with_session([](AuthSession& session) { session.access_token.reset(); });
    service.script("POST", "/api/app/oauth/token", Reply::json(400, R"({"error":"invalid_grant"})"));
    auto signed_out = status();
    ASSERT_TRUE(signed_out.ok());
    EXPECT_TRUE(signed_out->is_null());
    EXPECT_EQ(auth->session_epoch(), 2u);
    EXPECT_TRUE(followups_ran());
}

// A locked store with nothing loaded makes status answer signed out without reading the store or
// raising an unlock prompt.
TEST_F(AuthCommandsTest, StatusWithALockedStoreAndNothingLoadedIsSignedOutWithoutADialog) {
    start_signed_in();
    store->set_lock(MemoryCredentialStore::Lock::locked);
    auto answer = status();
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(store->load_calls(), 0u);
    EXPECT_EQ(store->prompts(), 0u);
}

// auth_login with the test's own xdg-open on PATH (set before the fixture's threads start).
class AuthLoginTest : protected OpenerOnPath, public AccountFixture {
protected:
    CommandAnswer login() { return run(auth_login(app, command_args())); }
    CommandAnswer status() { return run(auth_status(app, command_args())); }

    // The one authorization URL handed to the browser so far, or why there is not exactly one.
    std::string opened_url() const {
        const auto seen = runs();
        // When there was not exactly one run with exactly one argument, a bracketed run count
        // comes back instead of a URL, so a failing EXPECT shows what happened.
        if (seen.size() != 1 || seen[0].size() != 1) return "<" + std::to_string(seen.size()) + " runs>";
        return seen[0][0];
    }
};

// Moving xdg-open out of bin_dir leaves no browser to start, so login fails and nothing runs. Once
// it is moved back, login answers null at once, and the opener runs later (hence eventually) with
// a URL that starts with the service's base URL.
TEST_F(AuthLoginTest, WithoutABrowserToStartTheLoginFailsAndALaterOneWorks) {
    const auto opener = bin_dir / "xdg-open";
    const auto kept = opener_root / "xdg-open";
    std::filesystem::rename(opener, kept);
    auto refused = login();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kBrowserUnavailableText);
    EXPECT_TRUE(runs().empty());

    std::filesystem::rename(kept, opener);
    auto started = login();
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(started->is_null());
    ASSERT_TRUE(eventually([&] { return !runs().empty(); }));
    EXPECT_EQ(opened_url().rfind(service.base_url("api.test"), 0), 0u) << opened_url();
}

// A dismissed unlock prompt costs one prompt, keeps the store locked and opens nothing. The second
// login prompts again (2 in total) and, now unlocked, opens the browser.
TEST_F(AuthLoginTest, OnALockedStoreTheLoginAsksToUnlockAndADismissedPromptOpensNothing) {
    store->set_lock(MemoryCredentialStore::Lock::locked);
    store->set_prompt_answer(MemoryCredentialStore::PromptAnswer::dismiss);
    auto dismissed = login();
    ASSERT_FALSE(dismissed.ok());
    EXPECT_EQ(dismissed.error(), kCredentialStoreUnavailableText);
    EXPECT_EQ(store->prompts(), 1u);
    EXPECT_EQ(store->lock(), MemoryCredentialStore::Lock::locked);
    EXPECT_TRUE(runs().empty());

    // Unlocked at the next attempt: the browser opens.
    store->set_prompt_answer(MemoryCredentialStore::PromptAnswer::unlock);
    auto started = login();
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(store->prompts(), 2u);
    ASSERT_TRUE(eventually([&] { return !runs().empty(); }));
    EXPECT_EQ(opened_url().rfind(service.base_url("api.test"), 0), 0u) << opened_url();
}

TEST_F(AuthCommandsTest, LogoutRunsTheFollowUpsForTheSessionItEnds) {
    ASSERT_EQ(sign_in(), std::nullopt);
    arm_followup_probes();
    auto answer = logout();
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer->is_null());
    EXPECT_TRUE(followups_ran());
    EXPECT_TRUE(status()->is_null());
}

// Sign-in takes the epoch to 2 and the switch to 3. The request carries an exact JSON body and a
// Bearer header, and the service records one refresh_token grant.
TEST_F(AuthCommandsTest, SwitchingMovesTheAccountAndAnswersTheNewProfile) {
    ASSERT_EQ(sign_in(), std::nullopt);
    arm_followup_probes();
    const std::string target = workspace(1);
    auto answer = switch_to(target);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ((*answer)["workspaceId"], target);
    EXPECT_EQ((*answer)["desktopEpoch"], 3u);
    EXPECT_TRUE(followups_ran());
    auto request = service.requests_to("/api/workspace/switch").back();
    EXPECT_EQ(request.body, R"({"workspaceId":")" + target + R"("})");
    EXPECT_EQ(*request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization")->rfind("Bearer ", 0), 0u);
    EXPECT_EQ(service.granted("refresh_token"), 1u);
}

// The three ids are not a UUID, a UUID missing its first character, and a UUID in braces. Each is
// refused before any request is sent. The follow-ups still run, but the epoch stays at 2.
TEST_F(AuthCommandsTest, AnInvalidWorkspaceIdStillEndsTheSessionsWindowsButNotTheEpoch) {
    ASSERT_EQ(sign_in(), std::nullopt);
    arm_followup_probes();
    for (const std::string& id : {std::string("not-a-uuid"), workspace(1).substr(1), "{" + workspace(1) + "}"}) {
        auto answer = switch_to(id);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), "The workspace identifier is invalid.");
    }
    EXPECT_TRUE(followups_ran());
    EXPECT_EQ(auth->session_epoch(), 2u);
    EXPECT_EQ(service.requests_to("/api/workspace/switch").size(), 0u);
}

// A well-formed UUID that the server refuses still moves the epoch to 3 and drops the access token
// and profile. The next status then refreshes once and reloads the profile without moving the
// epoch again.
TEST_F(AuthCommandsTest, ARefusedSwitchLeavesTheSessionToRefreshOnItsNextUse) {
    ASSERT_EQ(sign_in(), std::nullopt);
    auto refused = switch_to("11111111-2222-4333-8444-555555555555");  // not one of the account's workspaces
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Mireva could not switch to that workspace.");
    EXPECT_EQ(auth->session_epoch(), 3u);
    auto session = session_copy();
    EXPECT_FALSE(session.access_token.has_value());
    EXPECT_FALSE(session.profile.has_value());

    auto profile = status();
    ASSERT_TRUE(profile.ok()) << profile.error();
    EXPECT_EQ((*profile)["desktopEpoch"], 3u);
    EXPECT_EQ(service.granted("refresh_token"), 1u);
}

// A 200 answer with an empty object counts as an incomplete switch, reported after the epoch
// moved. A connection dropped before any reply, scripted with kForever, gives the unavailable
// text. clear_scripts restores normal replies, and after logout a switch asks the user to sign in.
TEST_F(AuthCommandsTest, ASwitchTheServerDidNotCompleteIsReportedAfterTheEpochMoved) {
    ASSERT_EQ(sign_in(), std::nullopt);
    service.script("POST", "/api/workspace/switch", Reply::json(200, "{}"));
    auto answer = switch_to(workspace(1));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Workspace switching has not completed. Refresh the account and retry.");
    EXPECT_EQ(auth->session_epoch(), 3u);

    Reply drop;
    drop.drop_before_head = true;
    service.script("POST", "/api/workspace/switch", drop, testservice::HttpsServer::kForever);
    EXPECT_EQ(switch_to(workspace(1)).error(), "Workspace switching is unavailable. Check your connection and retry.");
    service.clear_scripts();

    ASSERT_TRUE(logout().ok());
    EXPECT_EQ(switch_to(workspace(1)).error(), "Sign in to Mireva to continue.");
}

// Every operation, and by how much it moves the epoch. Run in this order on one account.
TEST_F(AuthCommandsTest, TheEpochMovesExactlyWhereTheSessionChanges) {
    // The steps share one account and run in order, so each step's expected move depends on the
    // state the earlier steps left.
    struct Step {
        const char* name;
        std::function<void()> run;
        std::uint64_t moves;
    };
    // Forces a token refresh under the session lock by passing true to current_access_token; the
    // result is ignored because only the epoch is checked.
    auto refresh = [this] {
        (void)locked<Result<std::string>>([](AuthService& auth_service, AuthSession& session) {
            return current_access_token(auth_service, session, true);
        });
    };
    auto failing_profile = [this] { service.script("GET", "/api/profile", Reply::json(500, "{}")); };
    const Step steps[] = {
        {"status while signed out", [this] { (void)status(); }, 0},
        {"a redirect nobody waits for", [this] { callback("com.halvoranlabs.mireva.desktop://oauth/callback"); }, 0},
        {"starting a sign-in", [this] { begin(); }, 0},
        {"a sign-in whose save fails",
         [this] {
             // The one failing save leaves the sign-in unsaved, and the session is then reset to
             // empty, so the epoch stays unchanged and the next step starts signed out.
             store->fail_saves(1);
             callback(browse(begin()));
             with_session([](AuthSession& session) { session = AuthSession{}; });
         },
         0},
        {"a sign-in", [this] { sign_in(); }, 1},
        {"status while signed in", [this] { (void)status(); }, 0},
        {"the account key", [this] { (void)run(account_key(*auth)); }, 0},
        {"a refresh for the same account", refresh, 0},
        {"a refresh into another workspace",
         [this, refresh] {
             // The server now places the account in its second workspace, so the refreshed profile
             // names another workspace and the epoch moves by 1.
             service.update_account(service.default_account_id(), [](auto& a) { a.workspace_id = a.workspaces[1].id; });
             refresh();
         },
         1},
        {"a refresh whose profile fails",
         [refresh, failing_profile] {
             failing_profile();
             refresh();
         },
         1},
        {"a refresh that reloads the missing profile", refresh, 0},
        {"a switch to an invalid id", [this] { (void)switch_to("x"); }, 0},
        {"a switch", [this] { (void)switch_to(workspace(0)); }, 1},
        {"a refused switch", [this] { (void)switch_to("11111111-2222-4333-8444-555555555555"); }, 1},
        {"status after it (a refresh without a profile to compare)", [this] { (void)status(); }, 0},
        {"a switch whose refreshed profile fails",
         [this, failing_profile] {
             failing_profile();
             (void)switch_to(workspace(1));
         },
         2},
        {"a sign-out", [this] { (void)logout(); }, 1},
        {"a sign-out while signed out", [this] { (void)logout(); }, 1},
        {"a sign-in whose profile fails",
         [this, failing_profile] {
             failing_profile();
             sign_in();
         },
         1},
        {"a refused refresh",
         [this, refresh] {
             service.script("POST", "/api/app/oauth/token", Reply::json(400, R"({"error":"invalid_grant"})"));
             refresh();
         },
         1},
        {"a refresh without a refresh token", refresh, 0},
    };
    for (const auto& step : steps) {
        const auto before = auth->session_epoch();
        step.run();
        // Compares the difference in epoch for each step; the step name labels any failure.
        EXPECT_EQ(auth->session_epoch() - before, step.moves) << step.name;
    }
}

}  // namespace
}  // namespace mireva::test
