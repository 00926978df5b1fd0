// The authorization server's metadata, the token endpoint's answer and the profile: what is accepted and
// with which text everything else is refused.

#include <string>

#include <gtest/gtest.h>

#include "account/oauth.hpp"
#include "account_fixture.hpp"

namespace mireva::test {
namespace {

using testservice::Reply;

// The refusal texts the cases expect: malformed metadata, metadata that does not fit the
// configured server or its requirements, and a malformed token answer.
constexpr const char* kInvalid = "Mireva returned invalid authentication metadata.";
constexpr const char* kMismatch = "Mireva authentication metadata does not match the configured server.";
constexpr const char* kSession = "Mireva returned an invalid account session.";

// Metadata as the server at base would serve it. ordered_json keeps insertion order, so dump()
// starts with the issuer, which the "issuer twice" case relies on.
nlohmann::ordered_json metadata(const std::string& base) {
    return {{"issuer", base},
            {"authorization_endpoint", base + "api/app/oauth/authorize"},
            {"token_endpoint", base + "api/app/oauth/token"},
            {"revocation_endpoint", base + "api/app/oauth/revoke"},
            {"code_challenge_methods_supported", {"S256"}},
            {"scopes_supported", {"openid", "mireva:app"}}};
}

TEST(AuthMetadataTest, MustNameTheConfiguredServerAndItsOwnEndpoints) {
    // The base has an explicit non-default port and a trailing slash; the endpoint cases show both
    // are compared.
    const std::string base = "https://api.test:8443/";
    const Url base_url = *Url::parse(base);
    // with replaces or adds one key and serializes the result; without removes one key.
    auto with = [&](const char* key, nlohmann::ordered_json value) {
        auto document = metadata(base);
        document[key] = std::move(value);
        return document.dump();
    };
    auto without = [&](const char* key) {
        auto document = metadata(base);
        document.erase(key);
        return document.dump();
    };
    struct Case {
        const char* name;
        std::string body;
        const char* failure;  // nullptr: accepted
    };
    // The issuer must equal the base, ignoring case and the final slash, with no further path or
    // other port. S256 must be offered in exactly that case, and both scopes are required. Each
    // endpoint must use https on the same host and port, sit under /api/, and have no query (even
    // an empty one), fragment or user info. Extra keys are allowed. Duplicate keys, missing keys,
    // wrong types, non-objects, non-JSON and trailing data count as malformed rather than
    // mismatched.
    const Case cases[] = {
        {"as served", metadata(base).dump(), nullptr},
        {"issuer without the final slash", with("issuer", "https://api.test:8443"), nullptr},
        {"issuer in upper case", with("issuer", "HTTPS://API.TEST:8443/"), nullptr},
        {"a seventh key", with("response_types_supported", {"code"}), nullptr},
        {"the path /api/ alone", with("token_endpoint", base + "api/"), nullptr},
        {"issuer with a further segment", with("issuer", base + "tenant"), kMismatch},
        {"issuer on another port", with("issuer", "https://api.test:8444/"), kMismatch},
        {"issuer not a URL", with("issuer", "api.test"), kMismatch},
        {"only plain PKCE", with("code_challenge_methods_supported", {"plain"}), kMismatch},
        {"no PKCE methods", with("code_challenge_methods_supported", nlohmann::ordered_json::array()), kMismatch},
        {"PKCE method in lower case", with("code_challenge_methods_supported", {"s256"}), kMismatch},
        {"scope missing", with("scopes_supported", {"openid"}), kMismatch},
        {"endpoint outside /api/", with("token_endpoint", base + "oauth/token"), kMismatch},
        {"endpoint path /api", with("token_endpoint", base + "api"), kMismatch},
        {"endpoint with a query", with("authorization_endpoint", base + "api/authorize?x=1"), kMismatch},
        {"endpoint with an empty query", with("authorization_endpoint", base + "api/authorize?"), kMismatch},
        {"endpoint with a fragment", with("revocation_endpoint", base + "api/revoke#x"), kMismatch},
        {"endpoint with a user name", with("token_endpoint", "https://user@api.test:8443/api/token"), kMismatch},
        {"endpoint with a password", with("token_endpoint", "https://:pw@api.test:8443/api/token"), kMismatch},
        {"endpoint over http", with("token_endpoint", "http://api.test:8443/api/token"), kMismatch},
        {"endpoint on another host", with("revocation_endpoint", "https://api2.test:8443/api/revoke"), kMismatch},
        {"endpoint on the default port", with("token_endpoint", "https://api.test/api/token"), kMismatch},
        {"endpoint not a URL", with("token_endpoint", "/api/token"), kMismatch},
        {"issuer twice", R"({"issuer":"x",)" + metadata(base).dump().substr(1), kInvalid},
        {"a key missing", without("revocation_endpoint"), kInvalid},
        {"methods as a text", with("code_challenge_methods_supported", "S256"), kInvalid},
        {"a scope that is a number", with("scopes_supported", {"mireva:app", 1}), kInvalid},
        {"issuer null", with("issuer", nullptr), kInvalid},
        {"an array", "[]", kInvalid},
        {"not JSON", "<html></html>", kInvalid},
        {"trailing data", metadata(base).dump() + "{}", kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The base is parsed once into a Url, and each body is compared against it.
        auto read = read_auth_metadata(c.body, base_url);
        if (c.failure == nullptr) {
            EXPECT_TRUE(read.ok()) << read.error();
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), c.failure);
        }
    }
}

class MetadataFetchTest : public AccountFixture {
protected:
    Result<Discovery> fetch() {
        // locked hands the service and the session to the fetch together; the tests read the
        // session's discovery field to see what was cached.
        return locked<Result<Discovery>>(
            [](AuthService& auth_service, AuthSession& session) { return fetch_auth_metadata(auth_service, session); });
    }
};

TEST_F(MetadataFetchTest, IsRequestedOnceAndAFailureCachesNothing) {
    const std::string path(kMetadataPath);
    // 262144 spaces after a valid document push it over the cap. Sent chunked, with no declared
    // length, it is still refused as too large.
    Reply big = Reply::json(200, metadata(service.base_url()).dump() + std::string(262144, ' '));
    big.chunked = true;
    struct Case {
        const char* name;
        Reply reply;
        const char* failure;
    };
    // A redirect is not followed, and a 500 is refused even when it carries a valid document; both
    // give the unavailable text.
    const Case cases[] = {
        {"a redirect", Reply::redirect(service.base_url() + "elsewhere"), kAuthUnavailable},
        {"a server error with the document", Reply::json(500, metadata(service.base_url()).dump()), kAuthUnavailable},
        {"a document over the cap, sent in chunks", big, "The Mireva response is too large."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.script("GET", path, c.reply);
        auto failed = fetch();
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), c.failure);
    }
    // None of the three failures left a document cached.
    EXPECT_FALSE(session_copy().discovery.has_value());
    auto first = fetch();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->token_endpoint, service.base_url() + "api/app/oauth/token");
    // The request count after the first success; a second fetch must add no request, because the
    // result is cached.
    const auto requests = service.requests_to(path).size();
    ASSERT_TRUE(fetch().ok());
    EXPECT_EQ(service.requests_to(path).size(), requests);
    // The request carries a fixed User-Agent header.
    EXPECT_EQ(*service.requests_to(path).back().header("User-Agent"), "MirevaDesktop/0.1.2");
}

// A bare response with only status and body set; body_outcome keeps its default, which the
// oversized case changes.
net::HttpResponse answer(int status, std::string body) {
    net::HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

TEST(TokenResponseTest, AcceptsOnlyAnswersWithinTheirBounds) {
    // Builds the answer as issued, overwrites or adds the keys in changes, then removes the keys
    // in drop.
    auto token = [](nlohmann::ordered_json changes, std::initializer_list<const char*> drop = {}) {
        nlohmann::ordered_json value{{"access_token", "at-1"},
                                     {"token_type", "Bearer"},
                                     {"expires_in", 3600},
                                     {"refresh_token", "rt-1"},
                                     {"scope", "mireva:app"}};
        for (auto& [key, v] : changes.items()) value[key] = v;
        for (const char* key : drop) value.erase(key);
        return value.dump();
    };
    struct Case {
        const char* name;
        int status;
        std::string body;
        const char* failure;
    };
    // Status 200 or 201 is accepted. expires_in must be an integer from 1 to 2678400 seconds (31 ×
    // 86400), and 60.0 fails although it is whole. token_type is "bearer" in any case with no
    // blank, and the scope must be exactly "mireva:app". Tokens must be non-empty and contain no
    // blank, a refresh token of 65537 bytes is refused, and extra keys are allowed.
    const Case cases[] = {
        {"as issued", 200, token({}), nullptr},
        {"201", 201, token({}), nullptr},
        {"31 days", 200, token({{"expires_in", 2678400}}), nullptr},
        {"one second", 200, token({{"expires_in", 1}}), nullptr},
        {"lower-case bearer", 200, token({{"token_type", "bearer"}}), nullptr},
        {"upper-case bearer", 200, token({{"token_type", "BEARER"}}), nullptr},
        {"another key", 200, token({{"id_token", "x"}}), nullptr},
        {"31 days and a second", 200, token({{"expires_in", 2678401}}), kSession},
        {"zero seconds", 200, token({{"expires_in", 0}}), kSession},
        {"negative", 200, token({{"expires_in", -1}}), kSession},
        {"fractional", 200, token({{"expires_in", 1.5}}), kSession},
        {"written as a float", 200,
         R"({"access_token":"a","token_type":"Bearer","expires_in":60.0,"refresh_token":"r","scope":"mireva:app"})",
         kSession},
        {"a text", 200, token({{"expires_in", "60"}}), kSession},
        {"bearer with a blank", 200, token({{"token_type", "Bearer "}}), kSession},
        {"mac", 200, token({{"token_type", "MAC"}}), kSession},
        {"two scopes", 200, token({{"scope", "mireva:app openid"}}), kSession},
        {"no refresh token", 200, token({}, {"refresh_token"}), kSession},
        {"no scope", 200, token({}, {"scope"}), kSession},
        {"access token with a blank", 200, token({{"access_token", "a b"}}), kSession},
        {"empty refresh token", 200, token({{"refresh_token", ""}}), kSession},
        {"refresh token of 65537 bytes", 200, token({{"refresh_token", std::string(65537, 'r')}}), kSession},
        {"repeated key", 200, R"({"scope":"x",)" + token({}).substr(1), kSession},
        {"not JSON", 200, "ok", kSession},
        {"refused grant", 400, R"({"error":"invalid_grant"})", "Sign in to Mireva to continue."},
        {"refused grant with a description", 400, R"({"error":"invalid_grant","error_description":"revoked"})",
         "Sign in to Mireva to continue."},
        {"refused grant with status 401", 401, R"({"error":"invalid_grant"})", kAuthUnavailable},
        {"another error", 400, R"({"error":"invalid_request"})", kAuthUnavailable},
        {"error that is not a text", 400, R"({"error":["invalid_grant"]})", kAuthUnavailable},
        {"400 without JSON", 400, "invalid_grant", kAuthUnavailable},
        {"server error", 500, R"({"error":"invalid_grant"})", kAuthUnavailable},
        {"redirect", 302, "", kAuthUnavailable},
    };
    // Only status 400 with the text error "invalid_grant" asks the user to sign in again, with or
    // without a description. The same error under 401, other errors, a non-text error, non-JSON
    // and non-4xx statuses all give the unavailable text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_token_response(answer(c.status, c.body));
        if (c.failure == nullptr) {
            EXPECT_TRUE(read.ok()) << read.error();
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), c.failure);
        }
    }
    // A body cut off as too large gets its own text, taking precedence over the 400 status.
    auto oversized = answer(400, "");
    oversized.body_outcome = net::BodyOutcome::too_large;
    EXPECT_EQ(read_token_response(std::move(oversized)).error(), "The Mireva response is too large.");
}

class StoreTokenTest : public AccountFixture {};

TEST_F(StoreTokenTest, AnExpiryPastTheClocksRangeIsRefusedBeforeAnythingChanges) {
    // The clock sits 59 seconds before its maximum, so a 60-second expiry does not fit in a
    // time_point. The store refuses it before setting the refresh token or calling save.
    clock->set(MonotonicClock::time_point::max() - std::chrono::seconds(59));
    TokenResponse answer{"at", "rt", 60, "Bearer", "mireva:app"};
    auto stored = locked<Result<void>>([answer](AuthService& auth_service, AuthSession& session) {
        return store_token_response(auth_service, session, answer);
    });
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), "Mireva returned invalid token expiry.");
    EXPECT_EQ(session_copy().stored.refresh_token, std::nullopt);
    EXPECT_EQ(store->save_calls(), 0u);
}

TEST(ProfileTest, KeepsTheElevenKeysOfAProfileWithAnAccountAWorkspaceAndAnEmail) {
    // The input carries extra keys beyond the eleven read_profile keeps, among them a
    // desktopEpoch, a token and a plan object.
    const nlohmann::json full{{"id", "6f1c2a4e-0d1b-4c53-9a77-2f5d8e3b9c10"},
                              {"email", "ada@example.test"},
                              {"fullName", "Ada"},
                              {"username", "ada"},
                              {"avatarUrl", nullptr},
                              {"timezone", "UTC"},
                              {"workspaceId", "0b7e9d3c-5a41-4f2e-8c6d-1e2f3a4b5c6d"},
                              {"workspaceName", "Studio"},
                              {"defaultSubagentId", "s"},
                              {"defaultSubagentLabel", "S"},
                              {"isWorkspaceAdmin", true},
                              {"desktopEpoch", 9},
                              {"token", "secret"},
                              {"plan", {{"tier", "pro"}}}};
    // The kept profile holds only the eleven known keys, in this non-alphabetical order, and drops
    // everything else, including the incoming desktopEpoch.
    auto kept = read_profile(full.dump());
    ASSERT_TRUE(kept.ok());
    std::vector<std::string> keys;
    for (auto& item : kept->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "email", "fullName", "username", "avatarUrl", "timezone",
                                              "workspaceId", "workspaceName", "defaultSubagentId",
                                              "defaultSubagentLabel", "isWorkspaceAdmin"}));
    // A null avatarUrl is kept as null, not dropped.
    EXPECT_EQ((*kept)["avatarUrl"], nullptr);

    // Only id, workspaceId and email are required, and an empty email is allowed. Absent optional
    // keys are not filled in, so three keys come back.
    auto minimal = read_profile(
        R"({"id":"6f1c2a4e-0d1b-4c53-9a77-2f5d8e3b9c10","workspaceId":"0b7e9d3c-5a41-4f2e-8c6d-1e2f3a4b5c6d","email":""})");
    ASSERT_TRUE(minimal.ok());
    EXPECT_EQ(minimal->size(), 3u);

    auto refuse = [&](std::function<void(nlohmann::json&)> change) {
        nlohmann::json profile = full;
        change(profile);
        auto read = read_profile(profile.dump());
        return read.ok() ? std::string("accepted") : read.error();
    };
    constexpr const char* kProfile = "Mireva returned an invalid account profile.";
    // An id without its hyphens is refused, as is a numeric id. email must be present and a text,
    // and duplicate keys or a non-object are refused with the same profile text.
    EXPECT_EQ(refuse([](auto& p) { p["id"] = "6f1c2a4e0d1b4c539a772f5d8e3b9c10"; }), kProfile);
    EXPECT_EQ(refuse([](auto& p) { p["id"] = 42; }), kProfile);
    EXPECT_EQ(refuse([](auto& p) { p.erase("workspaceId"); }), kProfile);
    EXPECT_EQ(refuse([](auto& p) { p.erase("email"); }), kProfile);
    EXPECT_EQ(refuse([](auto& p) { p["email"] = nullptr; }), kProfile);
    EXPECT_EQ(read_profile("[]").error(), kProfile);
    EXPECT_EQ(read_profile(R"({"id":"a","id":"b"})").error(), kProfile);

    // with_desktop_epoch returns a copy with desktopEpoch set, leaves its input without the key,
    // and overwrites a value already present.
    auto paged = with_desktop_epoch(*kept, 3);
    EXPECT_EQ(paged["desktopEpoch"], 3u);
    EXPECT_FALSE(kept->contains("desktopEpoch"));
    EXPECT_EQ(with_desktop_epoch(paged, 4)["desktopEpoch"], 4u);
}

class ProfileLoadTest : public AccountFixture {};

TEST_F(ProfileLoadTest, SendsTheBearerTokenAndTellsAnUnreachableServerFromARefusal) {
    // A token the test service issues for its default account loads the profile, and the request
    // sends it as a Bearer header.
    auto tokens = service.issue_tokens(service.default_account_id());
    auto profile = run(load_profile(*auth, tokens.access_token));
    ASSERT_TRUE(profile.ok()) << profile.error();
    EXPECT_EQ((*profile)["email"], "ada@example.test");
    EXPECT_EQ(*service.requests_to("/api/profile").back().header("Authorization"), "Bearer " + tokens.access_token);

    // An unknown token gives the text asking to check the connection or sign in, which differs
    // from the unavailable text of an unreachable server.
    EXPECT_EQ(run(load_profile(*auth, "unknown")).error(),
              "Mireva could not load this account. Check your connection or sign in again.");
    Reply drop;
    drop.drop_before_head = true;
    // A connection that dies unanswered is retried once by the client, so every try is dropped.
    service.script("GET", "/api/profile", drop, testservice::HttpsServer::kForever);
    EXPECT_EQ(run(load_profile(*auth, tokens.access_token)).error(), kAuthUnavailable);
    // Removes the drop so the replies scripted next take effect.
    service.clear_scripts();
    // 262145 bytes is one byte over the cap of 262144. The next reply is exactly 262144 bytes (the
    // 8-byte {"id":1} plus padding), so it is read and refused only for its numeric id.
    Reply big = Reply::json(200, std::string(262145, ' '));
    big.chunked = true;
    service.script("GET", "/api/profile", big);
    EXPECT_EQ(run(load_profile(*auth, tokens.access_token)).error(), "The Mireva response is too large.");
    service.script("GET", "/api/profile", Reply::json(200, R"({"id":1})" + std::string(262144 - 8, ' ')));
    EXPECT_EQ(run(load_profile(*auth, tokens.access_token)).error(), "Mireva returned an invalid account profile.");
}

}  // namespace
}  // namespace mireva::test
