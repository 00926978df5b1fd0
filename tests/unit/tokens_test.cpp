// Access tokens, refresh outcomes and sign-out with revocation, against the local test service.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "account/tokens.hpp"
#include "account_fixture.hpp"

namespace mireva::test {
namespace {

using namespace std::chrono_literals;
using testservice::Reply;

// These paths are used both to script the service's replies and to look up the requests it logged.
constexpr const char* kTokenPath = "/api/app/oauth/token";
constexpr const char* kRevokePath = "/api/app/oauth/revoke";

class TokenFixture : public AccountFixture {
protected:
    // Runs current_access_token with the auth service and session that locked hands over. With
    // force set, it refreshes even while the held token is still good, as the forced-refresh cases
    // show.
    Result<std::string> token(bool force = false) {
        return locked<Result<std::string>>([force](AuthService& auth_service, AuthSession& session) {
            return current_access_token(auth_service, session, force);
        });
    }
};

class TokenTest : public TokenFixture {};

// Tokens last 3600 s. With 31 s left the held token is returned and no refresh grant is made. One
// second later, at exactly 30 s left, it is refreshed, so reuse needs strictly more than 30 s.
TEST_F(TokenTest, ATokenIsReusedWhileItHasMoreThan30SecondsLeft) {
    ASSERT_EQ(sign_in(), std::nullopt);
    const std::string first = session_copy().access_token->token;
    clock->advance(3600s - 31s);
    EXPECT_EQ(token().value(), first);
    EXPECT_EQ(service.granted("refresh_token"), 0u);

    clock->advance(1s);  // exactly 30 s left
    auto refreshed = token();
    ASSERT_TRUE(refreshed.ok()) << refreshed.error();
    EXPECT_NE(*refreshed, first);
    EXPECT_EQ(service.granted("refresh_token"), 1u);
    // The refresh keeps the same account, so the epoch stays where sign-in left it (compare the
    // same_account case).
    EXPECT_EQ(auth->session_epoch(), 2u);

    // The refresh request: three form fields in order and no Authorization header.
    auto refresh = service.requests_to(kTokenPath).back();
    EXPECT_EQ(refresh.header("Authorization"), nullptr);
    // The decoded fields come back as an ordered list of pairs, so the position of each field is
    // checked too.
    const auto fields = form_urldecode(refresh.body);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"grant_type", "refresh_token"}));
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"client_id", "mireva-desktop"}));
    // The value is the rotated token, which the test cannot know in advance.
    EXPECT_EQ(fields[2].first, "refresh_token");
}

TEST_F(TokenTest, ABorrowedValidTokenLoadsAMissingProfileFirst) {
    ASSERT_EQ(sign_in(), std::nullopt);
    with_session([](AuthSession& session) { session.profile.reset(); });
    // This failure is scripted once, so the second token() call below reaches the normal profile
    // route.
    service.script("GET", "/api/profile", Reply::json(500, "{}"));
    auto failed = token();
    // A token that is still valid is not handed out while the profile is missing, and a failed
    // profile load is reported as this error. The epoch does not move.
    EXPECT_EQ(failed.error(), "Mireva could not load this account. Check your connection or sign in again.");
    EXPECT_EQ(auth->session_epoch(), 2u);
    ASSERT_TRUE(token().ok());
    EXPECT_TRUE(session_copy().profile.has_value());
}

// What a refresh does to the session, the saved record and the epoch, for each way the server answers.
struct RefreshCase {
    const char* name;
    // Runs before the forced refresh to set up the server's answer or make the store fail.
    std::function<void(testservice::TestService&, MemoryCredentialStore&)> arrange;
    std::optional<std::string> failure;  // none: a new token
    // How far session_epoch advances during the refresh.
    std::uint64_t epoch_moves;
    bool keeps_refresh_token;  // the old one, unchanged (else a new one or none, see signed_out)
    bool signed_out;
    bool keeps_profile;
};

class RefreshTest : public TokenFixture, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshTest, OutcomeOfAForcedRefresh) {
    const RefreshCase& c = GetParam();
    ASSERT_EQ(sign_in(), std::nullopt);
    // Seeding the revocation queue lets every case check that a refresh leaves the queue
    // untouched.
    with_session([](AuthSession& session) { session.stored.pending_revocations = {"older"}; });
    const auto before = session_copy();
    const auto epoch = auth->session_epoch();
    // Taken before arrange, so the cases that keep the refresh token can show the store was not
    // written.
    const auto saved_before = store->secret();
    c.arrange(service, *store);

    auto answer = token(true);
    if (c.failure) {
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), *c.failure);
    } else {
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_NE(*answer, before.access_token->token);
    }
    EXPECT_EQ(auth->session_epoch(), epoch + c.epoch_moves);
    const auto after = session_copy();
    EXPECT_EQ(after.stored.pending_revocations, std::vector<std::string>{"older"});
    // These are three exclusive outcomes: the old tokens kept, a signed-out session, or a new
    // refresh token saved together with the untouched queue.
    if (c.keeps_refresh_token) {
        EXPECT_EQ(after.stored.refresh_token, before.stored.refresh_token);
        EXPECT_EQ(store->secret(), saved_before);
        EXPECT_EQ(after.access_token->token, before.access_token->token);
    } else if (c.signed_out) {
        EXPECT_EQ(after.stored.refresh_token, std::nullopt);
        EXPECT_FALSE(after.access_token.has_value());
    } else {
        ASSERT_TRUE(after.stored.refresh_token.has_value());
        EXPECT_NE(after.stored.refresh_token, before.stored.refresh_token);
        EXPECT_EQ(saved_record(), nlohmann::json::parse(record(after.stored.refresh_token, {"older"})));
    }
    EXPECT_EQ(after.profile.has_value(), c.keeps_profile);
}

const RefreshCase kRefreshCases[] = {
    {"same_account", [](auto&, auto&) {}, std::nullopt, 0, false, false, true},
    {"another_workspace",
     [](testservice::TestService& s, auto&) {
         // Switching the account's workspace is seen on refresh: a new token is issued, the epoch
         // moves by one and the profile is kept.
         s.update_account(s.default_account_id(), [](auto& a) { a.workspace_id = a.workspaces[1].id; });
     },
     std::nullopt, 1, false, false, true},
    {"another_account",
     [](testservice::TestService& s, auto&) {
         s.update_account(s.default_account_id(), [](auto& a) {
             // The profile now reports a different id and email, so the refresh finds another
             // account and the epoch moves.
             a.profile_override = nlohmann::json{{"id", "11111111-2222-4333-8444-555555555555"},
                                                 {"email", "b@example.test"},
                                                 {"workspaceId", a.workspace_id}};
         });
     },
     std::nullopt, 1, false, false, true},
    {"profile_fails",
     [](testservice::TestService& s, auto&) { s.script("GET", "/api/profile", Reply::json(503, "{}")); },
     "Mireva could not load this account. Check your connection or sign in again.", 1, false, false, false},
    {"refused",
     [](testservice::TestService& s, auto&) {
         // A 400 invalid_grant signs the device out: the refresh token, access token and profile
         // are dropped, and the epoch moves by one.
         s.script("POST", kTokenPath, Reply::json(400, R"({"error":"invalid_grant"})"));
     },
     "Sign in to Mireva to continue.", 1, false, true, false},
    {"refused_and_not_saved",
     [](testservice::TestService& s, MemoryCredentialStore& store) {
         s.script("POST", kTokenPath, Reply::json(400, R"({"error":"invalid_grant"})"));
         // Same refusal, but saving the signed-out record fails once. The error names the store,
         // while the session in memory is still signed out.
         store.fail_saves(1);
     },
     "The operating system credential store is unavailable. Unlock it and retry.", 1, false, true, false},
    {"server_error", [](testservice::TestService& s, auto&) { s.script("POST", kTokenPath, Reply::json(500, "{}")); },
     kAuthUnavailable, 0, true, false, true},
    {"unauthorized_invalid_grant",
     [](testservice::TestService& s, auto&) {
         // A 401 with invalid_grant is not treated as the 400 refusal. The session and the stored
         // token stay, and only kAuthUnavailable is reported.
         s.script("POST", kTokenPath, Reply::json(401, R"({"error":"invalid_grant"})"));
     },
     kAuthUnavailable, 0, true, false, true},
    {"no_answer",
     [](testservice::TestService& s, auto&) {
         Reply drop;
         drop.drop_before_head = true;
         // kForever makes every matching request lose its connection before a response head is
         // sent.
         s.script("POST", kTokenPath, drop, testservice::HttpsServer::kForever);
     },
     kAuthUnavailable, 0, true, false, true},
    {"oversized_refusal",
     [](testservice::TestService& s, auto&) {
         // The body says invalid_grant but is far too large. It is rejected for its size, so the
         // session is kept and no sign-out happens.
         s.script("POST", kTokenPath,
                  Reply::json(400, R"({"error":"invalid_grant","x":")" + std::string(300000, 'a') + "\"}"));
     },
     "The Mireva response is too large.", 0, true, false, true},
    {"answer_without_refresh_token",
     [](testservice::TestService& s, auto&) {
         // A 200 answer without a refresh_token is rejected as a whole, and nothing in the session
         // or the store changes.
         s.script(
             "POST", kTokenPath,
             Reply::json(200, R"({"access_token":"a","token_type":"Bearer","expires_in":60,"scope":"mireva:app"})"));
     },
     "Mireva returned an invalid account session.", 0, true, false, true},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, RefreshTest, ::testing::ValuesIn(kRefreshCases),
                         [](const ::testing::TestParamInfo<RefreshCase>& param_info) {
                             // Each instance is named after its case, so a failure shows which
                             // server answer caused it.
                             return std::string(param_info.param.name);
                         });

// The server has already rotated the token when the save fails. The session keeps the new refresh
// token but drops the access token, and the store still holds the old record.
TEST_F(TokenTest, NewTokensThatCannotBeSavedAreHeldWithoutAnAccessToken) {
    ASSERT_EQ(sign_in(), std::nullopt);
    const auto saved = store->secret();
    store->fail_saves(1);
    auto answer = token(true);
    EXPECT_EQ(answer.error(), "The operating system credential store is unavailable. Unlock it and retry.");
    auto session = session_copy();
    EXPECT_FALSE(session.access_token.has_value());
    EXPECT_TRUE(service.refresh_token_active(*session.stored.refresh_token));
    EXPECT_EQ(store->secret(), saved);
    EXPECT_EQ(auth->session_epoch(), 2u);
    // The next request refreshes with the token the server rotated to, and saves it.
    ASSERT_TRUE(token().ok());
    EXPECT_EQ(saved_record(), nlohmann::json::parse(record(session_copy().stored.refresh_token)));
}

// A refused refresh inside current_profile is not an error. It returns no profile and saves a
// signed-out record, moving the epoch from 1 to 2.
TEST_F(TokenTest, ARefusedRefreshIsSignedOutForCurrentProfile) {
    start_signed_in();
    service.script("POST", kTokenPath, Reply::json(400, R"({"error":"invalid_grant"})"));
    auto profile = run(current_profile(*auth, false));
    ASSERT_TRUE(profile.ok());
    EXPECT_FALSE(profile->has_value());
    EXPECT_EQ(saved_record(), nlohmann::json::parse(record(std::nullopt)));
    EXPECT_EQ(auth->session_epoch(), 2u);
}

class SignOutTest : public TokenFixture {};

// Sign-out revokes the refresh token, saves the exact signed-out JSON and clears the access token
// and profile, moving the epoch one past sign-in.
TEST_F(SignOutTest, RevokesTheRefreshTokenAndSavesTheDeviceSignedOut) {
    ASSERT_EQ(sign_in(), std::nullopt);
    const std::string refresh = *session_copy().stored.refresh_token;
    ASSERT_TRUE(run(logout_session(*auth)).ok());
    EXPECT_EQ(service.revoked_tokens(), std::vector<std::string>{refresh});
    EXPECT_FALSE(service.refresh_token_active(refresh));
    EXPECT_EQ(store->secret(), R"({"refresh_token":null,"pending_revocations":[]})");
    auto session = session_copy();
    EXPECT_FALSE(session.access_token.has_value());
    EXPECT_FALSE(session.profile.has_value());
    EXPECT_EQ(auth->session_epoch(), 3u);
    // The revocation carries the three fields in order, without an Authorization header.
    auto revocation = service.requests_to(kRevokePath).back();
    // The fields are sent in the order token, token_type_hint, client_id, as form encoding without
    // escapes.
    EXPECT_EQ(revocation.body, "token=" + refresh + "&token_type_hint=refresh_token&client_id=mireva-desktop");
    EXPECT_EQ(revocation.header("Authorization"), nullptr);
}

TEST_F(SignOutTest, AFailedRevocationStaysPendingAndIsRetriedAtTheNextSignIn) {
    ASSERT_EQ(sign_in(), std::nullopt);
    const std::string refresh = *session_copy().stored.refresh_token;
    // The revocation fails, but the device is signed out anyway and the token stays queued in the
    // saved record.
    service.script("POST", kRevokePath, Reply::empty(500));
    auto signed_out = run(logout_session(*auth));
    ASSERT_FALSE(signed_out.ok());
    EXPECT_EQ(signed_out.error(),
              "Signed out on this device. Server revocation is pending; reconnect and retry sign out or sign in to "
              "finish it.");
    EXPECT_EQ(signed_out.error().size(), 110u);
    EXPECT_EQ(saved_record(), nlohmann::json::parse(record(std::nullopt, {refresh})));
    EXPECT_FALSE(run(current_profile(*auth, false))->has_value());

    // Starting again retries the queued revocation, and on success the record is saved with an
    // empty queue.
    begin();
    EXPECT_EQ(service.revoked_tokens(), std::vector<std::string>{refresh});
    EXPECT_EQ(saved_record(), nlohmann::json::parse(record(std::nullopt)));
}

TEST_F(SignOutTest, ATokenAlreadyPendingIsNotQueuedTwice) {
    // The refresh token is already in the queue. After the revocation fails it appears there only
    // once.
    store->set_secret(record("same", {"same"}));
    service.script("POST", kRevokePath, Reply::empty(503));
    auto signed_out = run(logout_session(*auth));
    EXPECT_FALSE(signed_out.ok());
    EXPECT_EQ(saved_record(), nlohmann::json::parse(record(std::nullopt, {"same"})));
}

// The queue is worked from its end: "c" gets the 200, and "b" gets the 400, which stops the run
// before "a". Only "c" leaves the queue, both in the store and in memory.
TEST_F(SignOutTest, RevocationsGoNewestFirstAndStopAtTheFirstRefusal) {
    store->set_secret(record(std::nullopt, {"a", "b", "c"}));
    service.script("POST", kRevokePath, Reply::empty(200));
    service.script("POST", kRevokePath, Reply::empty(400));
    auto signed_out = run(logout_session(*auth));
    ASSERT_FALSE(signed_out.ok());
    auto revocations = service.requests_to(kRevokePath);
    ASSERT_EQ(revocations.size(), 2u);
    EXPECT_EQ(form_urldecode(revocations[0].body)[0].second, "c");
    EXPECT_EQ(form_urldecode(revocations[1].body)[0].second, "b");
    EXPECT_EQ(saved_record(), nlohmann::json::parse(record(std::nullopt, {"a", "b"})));
    EXPECT_EQ(session_copy().stored.pending_revocations, (std::vector<std::string>{"a", "b"}));
}

// The revocation reaches the server before the save fails, so the token is revoked there and the
// device reads as signed out.
TEST_F(SignOutTest, ASaveThatFailsIsReportedAndTheDeviceIsStillSignedOutInMemory) {
    ASSERT_EQ(sign_in(), std::nullopt);
    const std::string refresh = *session_copy().stored.refresh_token;
    store->fail_saves(1);
    auto signed_out = run(logout_session(*auth));
    ASSERT_FALSE(signed_out.ok());
    EXPECT_EQ(signed_out.error(),
              "The desktop session was cleared from memory, but the credential store could not be updated. Unlock it "
              "and sign out again before closing Mireva.");
    EXPECT_EQ(service.revoked_tokens(), std::vector<std::string>{refresh});
    EXPECT_FALSE(run(current_profile(*auth, false))->has_value());
}

}  // namespace
}  // namespace mireva::test
