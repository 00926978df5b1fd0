// The local stand-in for the hosted service, driven through the real HTTPS client: later suites rely on it
// behaving like an OAuth 2 server that checks what a real one checks.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kernel/crypto.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/child_end.hpp"
#include "support/test_network.hpp"
#include "testservice/test_service.hpp"

namespace mireva::testservice {
namespace {

using net::HttpBody;
using net::HttpRequest;
using net::HttpResponse;
using nlohmann::json;

struct Pkce {
    std::string verifier;
    std::string challenge;
};

// Builds a fresh pair. The 32 random bytes, in unpadded base64url, give a 43-character verifier.
// The challenge is the unpadded base64url of the SHA-256 of that verifier text, as the S256 method
// requires.
Pkce make_pkce() {
    auto bytes = random_bytes(32);
    Pkce pkce;
    pkce.verifier = base64url_encode_unpadded(*bytes);
    auto digest = sha256(pkce.verifier);
    // The digest is viewed as 32 raw chars so that the same encoder used for the verifier can take
    // it.
    pkce.challenge = base64url_encode_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), 32));
    return pkce;
}

// Encodes name/value pairs as an application/x-www-form-urlencoded body, joined by '&' in the
// order given. Only ASCII letters, digits and - . _ * pass through. Every other byte, space
// included, becomes %XX with uppercase hex, so a space is sent as "%20" and never as "+". Example:
// {{"a b", "x/y"}} gives "a%20b=x%2Fy".
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string text;
    for (const auto& [name, value] : pairs) {
        if (!text.empty()) text += '&';
        // Name and value are scanned as one string with byte 1 between them, and that byte stands
        // for the '=' separator.
        for (unsigned char c : name + "\x01" + value) {
            if (c == 1) {
                text += '=';
            } else if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
                text += static_cast<char>(c);
            } else {
                // The high nibble comes first, then the low one: '/' (0x2F) gives '2' then 'F'.
                static constexpr char kHex[] = "0123456789ABCDEF";
                text += '%';
                text += kHex[c >> 4];
                text += kHex[c & 15];
            }
        }
    }
    return text;
}

// Each test gets its own TestService, a runtime and an HTTPS client whose test network sends the
// service's hosts to it, so every request goes through the real client. The service is declared
// before the client, so it already exists when the client's initializer lambda reads it.
class TestServiceTest : public ::testing::Test {
protected:
    // Sends one request and blocks on the runtime until it finishes. A request that gets no
    // response records a failure and yields a default HttpResponse, so the caller's checks fail
    // instead of dereferencing nothing.
    HttpResponse call(std::string method, std::string path, std::optional<HttpBody> body = {},
                      std::optional<std::string> bearer = {}) {
        HttpRequest request;
        request.method = std::move(method);
        // rfind with position 0 is a prefix test. A full https URL is used as given. Otherwise the
        // path's leading '/' is dropped before it is appended to the api.test base URL, so
        // "/api/profile" becomes base_url("api.test") + "api/profile".
        request.url = path.rfind("https://", 0) == 0 ? path : service.base_url("api.test") + path.substr(1);
        request.body = std::move(body);
        if (bearer) request.authorization = "Bearer " + *bearer;
        auto outcome = mireva::test::block_on(runtime, client->send(std::move(request)));
        EXPECT_TRUE(outcome.answered());
        return outcome.response.value_or(HttpResponse{});
    }

    HttpResponse post_form(std::string path, const std::vector<std::pair<std::string, std::string>>& pairs) {
        return call("POST", std::move(path), HttpBody{"application/x-www-form-urlencoded", form(pairs)});
    }

    // Every value goes through form, so the redirect URI's ':' and '/' arrive percent-encoded and
    // the server must decode them to compare.
    std::string authorize_query(const Pkce& pkce, std::string state = "state-1") {
        return "?" + form({{"client_id", "mireva-desktop"},
                           {"redirect_uri", "com.halvoranlabs.mireva.desktop://oauth/callback"},
                           {"response_type", "code"},
                           {"scope", "mireva:app"},
                           {"state", state},
                           {"code_challenge", pkce.challenge},
                           {"code_challenge_method", "S256"}});
    }

    // The redirect the "browser" would follow, as name/value pairs of its query.
    std::vector<std::pair<std::string, std::string>> authorize(const std::string& query) {
        // The authorization answers with a 302 to the redirect URI whether it grants a code or
        // reports an error such as invalid_request or access_denied. Either way, the outcome
        // travels in the redirect's query.
        auto answer = call("GET", "/api/app/oauth/authorize" + query);
        EXPECT_EQ(answer.status, 302);
        const std::string* location = answer.headers.find("Location");
        // With no Location header there are no pairs, so every later single_value lookup comes
        // back empty.
        if (!location) return {};
        std::string prefix = "com.halvoranlabs.mireva.desktop://oauth/callback?";
        EXPECT_EQ(location->substr(0, prefix.size()), prefix);
        // The prefix check only records a failure: the query is still cut at the prefix length and
        // parsed.
        return parse_form(location->substr(prefix.size()));
    }

    HttpResponse exchange(const std::string& code, const std::string& verifier) {
        // The redirect URI must match the one authorize_query sent, and the verifier must hash to
        // the challenge given there.
        return post_form("/api/app/oauth/token", {{"grant_type", "authorization_code"},
                                                  {"client_id", "mireva-desktop"},
                                                  {"redirect_uri", "com.halvoranlabs.mireva.desktop://oauth/callback"},
                                                  {"code", code},
                                                  {"code_verifier", verifier}});
    }

    HttpResponse refresh(const std::string& token) {
        return post_form("/api/app/oauth/token",
                         {{"grant_type", "refresh_token"}, {"client_id", "mireva-desktop"}, {"refresh_token", token}});
    }

    // Parsing with exceptions off turns a body that is not JSON into a discarded value. That value
    // is not an object, so the function returns "" for it, as it does for a body without an
    // "error" member.
    static std::string oauth_error(const HttpResponse& answer) {
        auto body = json::parse(answer.body, nullptr, false);
        return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "";
    }

    TestService service;
    rt::Runtime runtime{2, 1};
    // Built once per fixture. The test network ties the client to this fixture's service instance.
    std::shared_ptr<net::HttpClient> client = [this] {
        auto options = net::shared_client_options();
        options.test_network = test::test_network_for(service);
        return net::HttpClient::create(options).value();
    }();
};

// The metadata is built from the host the request came in under. Reaching the service through
// api2.test therefore gives an issuer and endpoints under base_url("api2.test"), not api.test.
TEST_F(TestServiceTest, PublishesMetadataForTheOriginItIsReachedUnder) {
    for (const char* host : {"api.test", "api2.test"}) {
        SCOPED_TRACE(host);
        auto answer = call("GET", service.base_url(host) + ".well-known/oauth-authorization-server");
        ASSERT_EQ(answer.status, 200);
        auto metadata = json::parse(answer.body);
        EXPECT_EQ(metadata["issuer"], service.base_url(host));
        EXPECT_EQ(metadata["authorization_endpoint"], service.base_url(host) + "api/app/oauth/authorize");
        EXPECT_EQ(metadata["token_endpoint"], service.base_url(host) + "api/app/oauth/token");
        EXPECT_EQ(metadata["revocation_endpoint"], service.base_url(host) + "api/app/oauth/revoke");
        EXPECT_EQ(metadata["code_challenge_methods_supported"], json::array({"S256"}));
        EXPECT_EQ(metadata["scopes_supported"], json::array({"mireva:app"}));
    }
}

TEST_F(TestServiceTest, SignsInWithPkceAndSpendsEachCodeOnce) {
    Pkce pkce = make_pkce();
    auto redirect = authorize(authorize_query(pkce, "the-state"));
    ASSERT_EQ(single_value(redirect, "state"), "the-state");
    auto code = single_value(redirect, "code");
    ASSERT_TRUE(code);
    // 43 characters is the unpadded base64url length of 32 bytes.
    EXPECT_EQ(code->size(), 43u);

    // A verifier that does not hash to the challenge is refused, and spends the code.
    EXPECT_EQ(oauth_error(exchange(*code, make_pkce().verifier)), "invalid_grant");
    // This verifier is the right one, but the failed attempt above has already spent the code.
    EXPECT_EQ(oauth_error(exchange(*code, pkce.verifier)), "invalid_grant");

    // A second authorization is needed, because the first code can no longer be redeemed.
    Pkce second = make_pkce();
    auto fresh_code = single_value(authorize(authorize_query(second)), "code");
    ASSERT_TRUE(fresh_code);
    auto granted = exchange(*fresh_code, second.verifier);
    ASSERT_EQ(granted.status, 200);
    auto tokens = json::parse(granted.body);
    EXPECT_EQ(tokens["token_type"], "Bearer");
    EXPECT_EQ(tokens["scope"], "mireva:app");
    EXPECT_EQ(tokens["expires_in"], 3600);
    // Only successful grants are counted: the two refused exchanges leave the count at one.
    EXPECT_EQ(service.granted("authorization_code"), 1u);
    EXPECT_EQ(oauth_error(exchange(*fresh_code, second.verifier)), "invalid_grant");

    auto profile = call("GET", "/api/profile", {}, tokens["access_token"].get<std::string>());
    ASSERT_EQ(profile.status, 200);
    auto body = json::parse(profile.body);
    Account account = service.account(service.default_account_id());
    EXPECT_EQ(body["id"], account.id);
    EXPECT_EQ(body["email"], account.email);
    EXPECT_EQ(body["workspaceId"], account.workspace_id);
    // A bearer the service never issued, and a request with no Authorization header, are both
    // refused with 401.
    EXPECT_EQ(call("GET", "/api/profile", {}, std::string("not-a-token")).status, 401);
    EXPECT_EQ(call("GET", "/api/profile").status, 401);
}

TEST_F(TestServiceTest, RefusesAuthorizationsThatARealServerWouldRefuse) {
    Pkce pkce = make_pkce();
    std::string good = authorize_query(pkce);

    // An unknown client or redirect target never gets a redirect.
    std::string other_client = good;
    // replace edits other_client in place and returns it. The position comes from good, which is
    // the same text, and 14 is the length of the client id being swapped.
    auto wrong_client =
        call("GET", "/api/app/oauth/authorize" + other_client.replace(good.find("mireva-desktop"), 14, "someone-else"));
    EXPECT_EQ(wrong_client.status, 400);
    EXPECT_FALSE(wrong_client.headers.contains("Location"));

    std::string plain_method = good;
    // An unsupported challenge method is reported through the redirect, because the client and
    // redirect target are valid. Only a bad client or target gets the bare 400 shown above.
    auto plain = authorize(plain_method.replace(good.find("S256"), 4, "plain"));
    EXPECT_EQ(single_value(plain, "error"), "invalid_request");
    EXPECT_FALSE(single_value(plain, "code"));

    // The next authorization is forced to decline. The state still comes back, so the client can
    // match the refusal to its request.
    service.set_authorize_error("access_denied");
    auto declined = authorize(good);
    EXPECT_EQ(single_value(declined, "error"), "access_denied");
    EXPECT_EQ(single_value(declined, "state"), "state-1");
    EXPECT_FALSE(single_value(declined, "code"));
}

TEST_F(TestServiceTest, RotatesRefreshTokensAndHonoursRevocation) {
    // issue_tokens skips the browser flow and hands out a pair for the account directly.
    TokenPair first = service.issue_tokens(service.default_account_id());
    auto rotated = refresh(first.refresh_token);
    ASSERT_EQ(rotated.status, 200);
    std::string second = json::parse(rotated.body)["refresh_token"];
    EXPECT_NE(second, first.refresh_token);
    // Refreshing rotates the token: the old refresh token is inactive at once, and using it again
    // is refused.
    EXPECT_FALSE(service.refresh_token_active(first.refresh_token));
    EXPECT_EQ(oauth_error(refresh(first.refresh_token)), "invalid_grant");

    auto revoked =
        post_form("/api/app/oauth/revoke",
                  {{"token", second}, {"token_type_hint", "refresh_token"}, {"client_id", "mireva-desktop"}});
    EXPECT_EQ(revoked.status, 200);
    // Revoking a token the service never issued still answers 200.
    EXPECT_EQ(post_form("/api/app/oauth/revoke", {{"token", "unknown"}, {"client_id", "mireva-desktop"}}).status, 200);
    // Both revocations are logged in order, the unknown token included.
    EXPECT_EQ(service.revoked_tokens(), (std::vector<std::string>{second, "unknown"}));
    auto after = refresh(second);
    EXPECT_EQ(after.status, 400);
    EXPECT_EQ(oauth_error(after), "invalid_grant");
    // The token is already revoked, so invalid_grant would also fit. Getting invalid_client shows
    // that the client is checked before the token.
    EXPECT_EQ(
        oauth_error(post_form("/api/app/oauth/token",
                              {{"grant_type", "refresh_token"}, {"client_id", "intruder"}, {"refresh_token", second}})),
        "invalid_client");
}

TEST_F(TestServiceTest, SwitchesAmongTheAccountsWorkspacesOnly) {
    std::string id = service.default_account_id();
    TokenPair tokens = service.issue_tokens(id);
    // This needs the default account to have at least two workspaces.
    std::string lab = service.account(id).workspaces.at(1).id;

    auto switched = call("POST", "/api/workspace/switch",
                         HttpBody{"application/json", json{{"workspaceId", lab}}.dump()}, tokens.access_token);
    EXPECT_EQ(switched.status, 200);
    EXPECT_EQ(json::parse(call("GET", "/api/profile", {}, tokens.access_token).body)["workspaceId"], lab);

    // A well-formed id that is not one of the account's workspaces gives 403. A body without
    // workspaceId gives 400, and a request with no bearer gives 401.
    auto stranger = call("POST", "/api/workspace/switch",
                         HttpBody{"application/json", R"({"workspaceId":"11111111-2222-4333-8444-555555555555"})"},
                         tokens.access_token);
    EXPECT_EQ(stranger.status, 403);
    EXPECT_EQ(call("POST", "/api/workspace/switch", HttpBody{"application/json", "{}"}, tokens.access_token).status,
              400);
    EXPECT_EQ(
        call("POST", "/api/workspace/switch", HttpBody{"application/json", json{{"workspaceId", lab}}.dump()}).status,
        401);
    // None of the refused switches changed the workspace chosen by the first one.
    EXPECT_EQ(service.account(id).workspace_id, lab);

    // Tokens that were valid until now are refused from this call on.
    service.expire_access_tokens();
    EXPECT_EQ(call("GET", "/api/profile", {}, tokens.access_token).status, 401);
}

TEST_F(TestServiceTest, ScriptedFaultsComeFirstAndRoutesMatchTheirPatterns) {
    // ":id" binds one path segment. An empty segment does not match and falls through to 404. The
    // query string plays no part in matching.
    service.route("GET", "/api/chats/:id/share", [](const ServiceRequest& request) {
        return Reply::json(200, json{{"chat", request.params.at("id")}}.dump());
    });
    service.route("GET", "/storage/*",
                  [](const ServiceRequest& request) { return Reply::text(200, request.path + "@" + request.host); });
    EXPECT_EQ(call("GET", "/api/chats/abc/share?x=1").body, R"({"chat":"abc"})");
    EXPECT_EQ(call("GET", "/api/chats//share").status, 404);
    // request.host carries the port, so the reply ends with "storage.test:" and the service's
    // port.
    EXPECT_EQ(call("GET", service.base_url("storage.test") + "storage/a/b.png").body,
              "/storage/a/b.png@storage.test:" + std::to_string(service.port()));
    EXPECT_EQ(call("GET", "/storage").status, 404);

    // Scripted replies are checked before routes, in the order they were added. The first reply
    // serves two GETs; the "*" reply matches any method and serves the next one. The fourth call
    // finds no script left and reaches the route, which gives 200.
    service.script("GET", "/api/chats/abc/share", Reply::json(500, R"({"error":"boom"})"), 2);
    service.script("*", "/api/chats/abc/share", Reply::json(503, "{}"));
    EXPECT_EQ(call("GET", "/api/chats/abc/share").status, 500);
    EXPECT_EQ(call("GET", "/api/chats/abc/share").status, 500);
    EXPECT_EQ(call("GET", "/api/chats/abc/share").status, 503);
    EXPECT_EQ(call("GET", "/api/chats/abc/share").status, 200);

    // The log is kept per path, with the query stored apart. Its front entry is the first request
    // made, the one sent with ?x=1.
    auto logged = service.requests_to("/api/chats/abc/share");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front().query, "x=1");
    EXPECT_EQ(logged.front().method, "GET");
}

// A fixed port is retried only while another run holds it. A port this process may not bind at all (443 for
// a user without root or the capability) fails at once and says why, instead of retrying for minutes.
TEST(HttpsServerPort, AFixedPortThatMayNotBeBoundFailsAtOnceWithTheReason) {
    // Forking lets the child drop privileges without changing the test process. The child reports
    // only through its exit code, and _exit skips atexit handlers and stdio flushing in the copied
    // process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As an ordinary user: root's capabilities go with the change.
        if (::getuid() == 0 && ::setresgid(65534, 65534, 65534) != 0) ::_exit(10);
        if (::getuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(11);
        try {
            // Constructing the server binds the port, so the outcome is known as soon as the
            // constructor returns or throws.
            HttpsServer server(HttpsServer::Options{{"updates.test"}, 443, nullptr});
            ::_exit(12);  // bound: the check below cannot tell anything
        } catch (const std::runtime_error& error) {
            // Exit code 0 needs both the address that was tried and the system's error text in the
            // message.
            const std::string text = error.what();
            ::_exit(text.find("127.0.0.1:443") != std::string::npos &&
                            text.find("Permission denied") != std::string::npos
                        ? 0
                        : 13);
        }
    }
    // Far below the four minutes an address in use is retried for: still running then, the bind was retried
    // instead of failing.
    EXPECT_TRUE(mireva::test::Child(child, "the bind as an ordinary user").ends_with(0, std::chrono::seconds(30)))
        << "10/11: could not become an ordinary user, 12: bound, 13: another failure";
}

}  // namespace
}  // namespace mireva::testservice
