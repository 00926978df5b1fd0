// Browser sign-in against the local test service: the attempt, the redirect's checks in their order, the
// code exchange and what a finished or failed callback leaves behind.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "account/tokens.hpp"
#include "account_fixture.hpp"
#include "kernel/text.hpp"

namespace mireva::test {
namespace {

// The S256 challenge worked out apart from the code under test: OpenSSL's SHA-256 and Base64, made URL-safe
// without padding.
std::string s256_challenge_by_openssl(const std::string& verifier) {
    // SHA-256 always yields 32 bytes, and EVP_EncodeBlock turns them into 44 Base64 characters
    // ending in one '=' plus a terminating NUL, so the 64-byte buffer has room to spare.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    unsigned char encoded[64] = {};
    const int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
    // The length EVP_EncodeBlock returns leaves out the NUL, so the string holds only the 44
    // encoded characters.
    std::string text(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '=') text.pop_back();
    // Dropping the padding leaves 43 characters. These two swaps then change the standard Base64
    // alphabet into the URL-safe one.
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

using namespace std::chrono_literals;

// The exact redirect URI the app expects. The failing cases below change it by one detail (letter
// case, a trailing slash, a longer path, another scheme, a fragment), so each must be refused as
// not belonging to the app.
constexpr std::string_view kRedirect = "com.halvoranlabs.mireva.desktop://oauth/callback";

// Checks only the alphabet, not the length. An empty text passes, because all_of is true over no
// characters.
bool is_base64url(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Returns the value of the first pair with this name, after form decoding. If the query is absent
// or the name never appears, it returns an empty string.
std::string query_value(const std::string& url, std::string_view name) {
    auto parsed = Url::parse(url);
    for (const auto& [key, value] : form_urldecode(parsed->query().value_or(""))) {
        if (key == name) return value;
    }
    return {};
}

// 32 random bytes encode to 43 unpadded Base64url characters (32 × 4 / 3 rounded up). Two draws
// that differ show the tokens are not fixed.
TEST(SignInPiecesTest, RandomTokensAndTheChallengeAreBase64UrlOf32Bytes) {
    auto first = random_url_token();
    auto second = random_url_token();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->size(), 43u);
    EXPECT_TRUE(is_base64url(*first));
    EXPECT_NE(*first, *second);
    // RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// constant_time_eq is false whenever the lengths differ, even for "" against "a", and true for two
// empty texts.
TEST(SignInPiecesTest, ComparesStatesAndAcceptsOnlyWellFormedCodes) {
    EXPECT_TRUE(constant_time_eq("", ""));
    EXPECT_TRUE(constant_time_eq("abc", "abc"));
    EXPECT_FALSE(constant_time_eq("abc", "abd"));
    EXPECT_FALSE(constant_time_eq("abc", "ab"));
    EXPECT_FALSE(constant_time_eq("", "a"));

    // An authorization code is accepted only when it has exactly 43 Base64url characters, and it
    // comes back unchanged. The loop shows 42 or 44 characters, a '+', a '.', a space or an empty
    // text are all refused.
    const std::string good(43, 'a');
    EXPECT_EQ(valid_authorization_code(good), good);
    EXPECT_EQ(valid_authorization_code("aZ09_-" + std::string(37, 'x')), "aZ09_-" + std::string(37, 'x'));
    for (const std::string& bad : {std::string(42, 'a'), std::string(44, 'a'), std::string(42, 'a') + "+",
                                   std::string(42, 'a') + ".", std::string(42, 'a') + " ", std::string()}) {
        EXPECT_EQ(valid_authorization_code(bad), std::nullopt) << bad;
    }
    // An absent code stays absent. The require_ forms turn absence into the user-facing message.
    EXPECT_EQ(valid_authorization_code(std::nullopt), std::nullopt);
    EXPECT_EQ(require_authorization_code(std::nullopt).error(),
              "The sign-in callback is missing a valid authorization code.");
    EXPECT_EQ(require_callback_state(std::nullopt).error(), "The sign-in callback is missing state.");
}

class SignInTest : public AccountFixture {};

// begin() starts an attempt and returns the URL for the browser. The parameter names must appear
// in exactly this order.
TEST_F(SignInTest, AnAttemptSendsTheBrowserToTheAuthorizationEndpointWithPkce) {
    const std::string url = begin();
    const std::string prefix = service.base_url("api.test") + "api/app/oauth/authorize?";
    ASSERT_EQ(url.substr(0, prefix.size()), prefix);
    std::vector<std::string> names;
    for (const auto& pair : form_urldecode(url.substr(prefix.size()))) names.push_back(pair.first);
    EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "state",
                                               "code_challenge", "code_challenge_method"}));
    // Form encoding of the redirect URI, as the URL Standard's serializer writes it.
    EXPECT_NE(url.find("redirect_uri=com.halvoranlabs.mireva.desktop%3A%2F%2Foauth%2Fcallback&"), std::string::npos);
    // These fixed values must match what the test service accepts for this client.
    EXPECT_EQ(query_value(url, "client_id"), "mireva-desktop");
    EXPECT_EQ(query_value(url, "response_type"), "code");
    EXPECT_EQ(query_value(url, "scope"), "mireva:app");
    EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");

    // The pending attempt keeps the state sent in the URL, a 43-character verifier, the start time
    // and the epoch. The challenge in the URL is checked against an independent SHA-256 of that
    // verifier.
    auto session = session_copy();
    ASSERT_TRUE(session.pending_sign_in.has_value());
    EXPECT_EQ(session.pending_sign_in->state, query_value(url, "state"));
    EXPECT_EQ(session.pending_sign_in->state.size(), 43u);
    EXPECT_EQ(session.pending_sign_in->verifier.size(), 43u);
    EXPECT_EQ(query_value(url, "code_challenge"), s256_challenge_by_openssl(session.pending_sign_in->verifier));
    EXPECT_EQ(session.pending_sign_in->started, clock->now());
    // A fresh fixture starts at epoch 1, and no refresh token is stored before the exchange.
    EXPECT_EQ(session.pending_sign_in->epoch, 1u);
    EXPECT_EQ(session.stored.refresh_token, std::nullopt);
}

// sign_in() yields no callback error on success. Success moves the epoch from 1 to 2 and runs the
// follow-up work.
TEST_F(SignInTest, ACompleteSignInSavesTheTokensMovesTheEpochAndLoadsTheProfile) {
    ASSERT_EQ(sign_in(), std::nullopt);
    EXPECT_EQ(auth->session_epoch(), 2u);
    EXPECT_TRUE(followups_ran());

    auto session = session_copy();
    EXPECT_FALSE(session.pending_sign_in.has_value());
    ASSERT_TRUE(session.stored.refresh_token.has_value());
    EXPECT_TRUE(service.refresh_token_active(*session.stored.refresh_token));
    // The saved record equals the one built from the session's refresh token, and the service
    // still sees that token as active.
    EXPECT_EQ(saved_record(), nlohmann::json::parse(record(session.stored.refresh_token)));
    ASSERT_TRUE(session.profile.has_value());
    EXPECT_EQ((*session.profile)["id"], service.default_account_id());
    EXPECT_FALSE(session.profile->contains("desktopEpoch"));

    // The code exchange: the form fields in order, no Authorization header.
    auto exchanges = service.requests_to("/api/app/oauth/token");
    // Exactly one code exchange happens, with no Authorization header, sent as a form whose fields
    // come in a fixed order.
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].header("Authorization"), nullptr);
    EXPECT_EQ(*exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
    std::vector<std::string> fields;
    for (const auto& pair : form_urldecode(exchanges[0].body)) fields.push_back(pair.first);
    EXPECT_EQ(fields, (std::vector<std::string>{"grant_type", "client_id", "redirect_uri", "code", "code_verifier"}));
    // rfind with position 0 finds a match only at the start, so this is a starts-with check on the
    // body.
    EXPECT_EQ(exchanges[0].body.rfind("grant_type=authorization_code&client_id=mireva-desktop&", 0), 0u);

    // The page hears about it: the account view is brought forward.
    auto events = host.events();
    // The last event goes to the "main" label and asks the page to open the account view.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().label, "main");
    EXPECT_EQ(events.back().event, "desktop-account-open");

    auto profile = run(current_profile(*auth, false));
    ASSERT_TRUE(profile.ok() && profile->has_value());
    EXPECT_EQ((**profile)["desktopEpoch"], 2u);
}

// Each case fails one check, and the order of the table shows which check wins. Parsing comes
// first, then an exact match of the redirect with no fragment. Next come duplicate code, state or
// error parameters, counted after percent-decoding their names. Then state must be present, then
// state must match, then a code must not come together with an error, then the code must be well
// formed. For example, "?error=access_denied" without state fails on missing state, and "state="
// that is present but empty fails on mismatch.
TEST_F(SignInTest, RedirectsThatFailTheChecksLeaveTheAttemptInPlace) {
    const std::string url = begin();
    const std::string state = query_value(url, "state");
    const std::string code(43, 'c');
    const std::string good = std::string(kRedirect) + "?code=" + code + "&state=" + state;
    struct Case {
        std::string redirect;
        const char* text;
    };
    const Case cases[] = {
        {"not a url", "The sign-in callback is invalid."},
        {std::string(kRedirect) + "#x", "The sign-in callback does not belong to Mireva Desktop."},
        {good + "#x", "The sign-in callback does not belong to Mireva Desktop."},
        {"COM.HALVORANLABS.MIREVA.DESKTOP://oauth/callback?code=" + code + "&state=" + state,
         "The sign-in callback does not belong to Mireva Desktop."},
        {std::string(kRedirect) + "/?code=" + code + "&state=" + state,
         "The sign-in callback does not belong to Mireva Desktop."},
        {"com.halvoranlabs.mireva.desktop://oauth/callbacks?code=" + code + "&state=" + state,
         "The sign-in callback does not belong to Mireva Desktop."},
        {"https://api.test/oauth/callback?code=" + code + "&state=" + state,
         "The sign-in callback does not belong to Mireva Desktop."},
        {good + "&code=" + code, "The sign-in callback contains duplicate parameters."},
        {good + "&c%6Fde=" + code, "The sign-in callback contains duplicate parameters."},
        {good + "&st%61te=x", "The sign-in callback contains duplicate parameters."},
        {good + "&error=a&error=b", "The sign-in callback contains duplicate parameters."},
        {std::string(kRedirect) + "?code=" + code, "The sign-in callback is missing state."},
        {std::string(kRedirect) + "?error=access_denied", "The sign-in callback is missing state."},
        {std::string(kRedirect), "The sign-in callback is missing state."},
        {std::string(kRedirect) + "?code=" + code + "&state=",
         "The sign-in callback does not match this sign-in attempt."},
        {std::string(kRedirect) + "?code=" + code + "&state=" + state + "x",
         "The sign-in callback does not match this sign-in attempt."},
        {good + "&error=access_denied", "The sign-in callback is invalid."},
        {std::string(kRedirect) + "?state=" + state, "The sign-in callback is missing a valid authorization code."},
        {std::string(kRedirect) + "?code=" + code.substr(1) + "&state=" + state,
         "The sign-in callback is missing a valid authorization code."},
        {std::string(kRedirect) + "?state=" + state + "&code=" + code + "x",
         "The sign-in callback is missing a valid authorization code."},
        {std::string(kRedirect) + "?code=" + code.substr(1) + "+&state=" + state,
         "The sign-in callback is missing a valid authorization code."},
        {std::string(kRedirect) + "?code=" + code.substr(1) + ".&state=" + state,
         "The sign-in callback is missing a valid authorization code."},
        // Other names may repeat; the code check then still applies.
        {std::string(kRedirect) + "?x=1&x=2&state=" + state + "&code=short",
         "The sign-in callback is missing a valid authorization code."},
    };
    // The attempt is captured once. After every refused redirect its state must be the same, so no
    // failure replaces or clears it.
    const auto attempt = session_copy().pending_sign_in;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        callback(c.redirect);
        // Each failure is reported with the "Sign-in failed: " prefix in front of the check's
        // message.
        EXPECT_EQ(take_callback_error(), std::string("Sign-in failed: ") + c.text);
        auto now = session_copy().pending_sign_in;
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(now->state, attempt->state);
    }
    // None of the refused redirects reached the token endpoint, moved the epoch or ran the
    // follow-ups.
    EXPECT_EQ(service.requests_to("/api/app/oauth/token").size(), 0u);
    EXPECT_EQ(auth->session_epoch(), 1u);
    EXPECT_FALSE(followups_ran());
    // The real redirect still completes the attempt.
    callback(browse(url));
    EXPECT_EQ(take_callback_error(), std::nullopt);
    EXPECT_EQ(auth->session_epoch(), 2u);
}

// An error returned in the redirect ends the attempt: the pending sign-in is cleared, and each
// server error code maps to its own message.
TEST_F(SignInTest, AnErrorFromTheServerEndsTheAttempt) {
    struct Case {
        const char* error;
        const char* text;
    };
    const Case cases[] = {
        {"access_denied", "Sign-in was declined."},
        {"temporarily_unavailable", "Mireva authentication is unavailable. Check your connection and retry."},
        {"server_error", "Sign-in failed. Start sign-in again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The service is scripted to answer the authorization request with this error code.
        service.set_authorize_error(std::string(c.error));
        const std::string url = begin();
        callback(browse(url));
        EXPECT_EQ(take_callback_error(), std::string("Sign-in failed: ") + c.text);
        EXPECT_FALSE(session_copy().pending_sign_in.has_value());
        // A later redirect, even a well-formed one, finds nothing to finish.
        callback(std::string(kRedirect) + "?code=" + std::string(43, 'c') + "&state=" + query_value(url, "state"));
        EXPECT_EQ(take_callback_error(), "Sign-in failed: No sign-in is pending.");
    }
    // None of the three server errors moved the epoch.
    EXPECT_EQ(auth->session_epoch(), 1u);
}

// At exactly 600 seconds the redirect is still accepted. One nanosecond later it is refused as
// expired, yet the attempt stays pending.
TEST_F(SignInTest, AnAttemptLastsExactly600SecondsAndOnlyForItsEpoch) {
    std::string redirect = browse(begin());
    clock->advance(600s);
    callback(redirect);
    EXPECT_EQ(take_callback_error(), std::nullopt);
    EXPECT_EQ(auth->session_epoch(), 2u);

    // after_logout records the epoch after logout, so the later check counts only the single
    // manual advance.
    ASSERT_TRUE(run(logout_session(*auth)).ok());
    const auto after_logout = auth->session_epoch();
    redirect = browse(begin());
    clock->advance(600s + 1ns);
    callback(redirect);
    EXPECT_EQ(take_callback_error(), "Sign-in failed: This sign-in attempt expired. Start sign-in again.");
    EXPECT_TRUE(session_copy().pending_sign_in.has_value());

    // A fresh attempt, then the session moves on (another account operation) before the redirect arrives.
    redirect = browse(begin());
    // Moving the epoch after begin() makes the attempt stale. The redirect is refused as expired
    // even though it arrives well within time.
    auth->advance_session_epoch();
    callback(redirect);
    EXPECT_EQ(take_callback_error(), "Sign-in failed: This sign-in attempt expired. Start sign-in again.");
    // The epoch rose only by the manual advance, and the refused redirect stored no refresh token.
    EXPECT_EQ(auth->session_epoch(), after_logout + 1);
    EXPECT_EQ(session_copy().stored.refresh_token, std::nullopt);
}

// A second begin() replaces the state, so the first redirect no longer matches. Once the second
// succeeds, replaying it finds nothing pending.
TEST_F(SignInTest, ANewAttemptReplacesTheOldAndAReplayedRedirectFindsNothing) {
    const std::string old_redirect = browse(begin());
    const std::string redirect = browse(begin());
    callback(old_redirect);
    EXPECT_EQ(take_callback_error(), "Sign-in failed: The sign-in callback does not match this sign-in attempt.");

    callback(redirect);
    EXPECT_EQ(take_callback_error(), std::nullopt);
    callback(redirect);
    EXPECT_EQ(take_callback_error(), "Sign-in failed: No sign-in is pending.");
    auto profile = run(current_profile(*auth, false));
    ASSERT_TRUE(profile.ok() && profile->has_value());
    EXPECT_EQ(auth->session_epoch(), 2u);
    // One authorization_code grant shows the replayed redirect never reached the token endpoint.
    EXPECT_EQ(service.granted("authorization_code"), 1u);

    // Signed in, a new attempt opens no browser and changes nothing.
    auto again = run(begin_sign_in(app));
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
    EXPECT_FALSE(session_copy().pending_sign_in.has_value());
}

TEST_F(SignInTest, AFailedSaveKeepsTheEpochAndAFailedProfileLoadStillSignsIn) {
    std::string redirect = browse(begin());
    // The next save to the credential store fails, once.
    store->fail_saves(1);
    callback(redirect);
    EXPECT_EQ(take_callback_error(),
              "Sign-in failed: The operating system credential store is unavailable. Unlock it and retry.");
    // When the save fails, the epoch stays at 1 and no follow-ups run. The refresh token is kept
    // in the session, but no access token is set and nothing is in the store.
    EXPECT_EQ(auth->session_epoch(), 1u);
    EXPECT_FALSE(followups_ran());
    auto session = session_copy();
    EXPECT_TRUE(session.stored.refresh_token.has_value());
    EXPECT_FALSE(session.access_token.has_value());
    EXPECT_EQ(store->secret(), std::nullopt);

    // A record the page could not use: the account is signed in, the failure is reported.
    with_session([](AuthSession& s) { s = AuthSession{}; });
    redirect = browse(begin());
    // The profile request answers 500 for this attempt.
    service.script("GET", "/api/profile", testservice::Reply::json(500, "{}"));
    callback(redirect);
    EXPECT_EQ(take_callback_error(),
              "Sign-in failed: Mireva could not load this account. Check your connection or sign in again.");
    // A failed profile load still signs in: the epoch moves to 2, the follow-ups run and an access
    // token is set. Only the profile is missing, and the failure is reported.
    EXPECT_EQ(auth->session_epoch(), 2u);
    EXPECT_TRUE(followups_ran());
    session = session_copy();
    EXPECT_TRUE(session.access_token.has_value());
    EXPECT_FALSE(session.profile.has_value());
}

TEST_F(SignInTest, StartingAnAttemptFirstRevokesWhatAnEarlierSignOutLeftPending) {
    // A stored record with no refresh token and two tokens still waiting to be revoked from an
    // earlier sign-out.
    store->set_secret(record(std::nullopt, {"old-1", "old-2"}));
    service.script("POST", "/api/app/oauth/revoke", testservice::Reply::empty(503));
    // begin_sign_in revokes the waiting tokens before it starts. A 503 from revoke refuses the
    // attempt, creates no pending sign-in and leaves the saved record unchanged.
    auto refused = run(begin_sign_in(app));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Mireva authentication is unavailable. Check your connection and retry.");
    EXPECT_FALSE(session_copy().pending_sign_in.has_value());
    EXPECT_EQ(saved_record(), nlohmann::json::parse(record(std::nullopt, {"old-1", "old-2"})));

    begin();
    // The waiting tokens are revoked from the last one back to the first, and afterwards the saved
    // record no longer lists them.
    EXPECT_EQ(service.revoked_tokens(), (std::vector<std::string>{"old-2", "old-1"}));
    EXPECT_EQ(saved_record(), nlohmann::json::parse(record(std::nullopt)));
    EXPECT_TRUE(session_copy().pending_sign_in.has_value());
}

}  // namespace
}  // namespace mireva::test
