/*
 * Serves a local OAuth 2 authorization server with PKCE, plus profile and workspace endpoints, on
 * top of HttpsServer. The constructor registers routes to the handler methods. The handlers and
 * the test-facing setters share accounts, pending codes, access and refresh tokens, the revocation
 * log and grant counters, all under state_mutex_. A sign-in runs through authorize, which stores a
 * PendingCode for the current signing_in_ account and redirects with the code, then through token,
 * which exchanges code and verifier for tokens or rotates a refresh token. The bearer endpoints
 * map an access token back to an account. Since std::mutex is not recursive, the helpers
 * bearer_account, grant_tokens and make_tokens never lock and expect the caller to hold the lock.
 */
#include "testservice/test_service.hpp"

#include <algorithm>
#include <stdexcept>

#include "kernel/crypto.hpp"

namespace mireva::testservice {
namespace {

using OrderedJson = nlohmann::ordered_json;

// A code presented later than this after it was issued is refused as invalid_grant.
constexpr auto kCodeLifetime = std::chrono::minutes(10);

// 32 random bytes encode to 43 unpadded base64url characters; an empty optional from random_bytes
// becomes an exception.
std::string random_token() {
    auto bytes = random_bytes(32);
    if (!bytes) throw std::runtime_error("no randomness");
    return base64url_encode_unpadded(*bytes);
}

// Checks the length bounds and the RFC 7636 unreserved characters. The challenge is checked at
// exactly 43, the length of an unpadded base64url SHA-256 digest, and the verifier at 43 to 128.
bool is_pkce_text(std::string_view text, std::size_t min_length, std::size_t max_length) {
    if (text.size() < min_length || text.size() > max_length) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    });
}

// Form encoding: letters, digits and *-._ pass unchanged, a space becomes '+', and every other
// byte becomes %XX, so "a b/c" gives "a+b%2Fc".
std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

Reply oauth_error(int status, std::string_view error) {
    // no-store below keeps error answers from token and revoke requests out of caches.
    Reply reply = Reply::json(status, OrderedJson{{"error", error}}.dump());
    reply.headers.push_back({"Cache-Control", "no-store"});
    return reply;
}

// The first pair always starts with '?', so the redirect URI is taken to carry no query of its
// own. For example code "abc" and state "x y" append "?code=abc&state=x+y".
Reply redirect_with(std::string_view redirect_uri, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string location(redirect_uri);
    char separator = '?';
    for (const auto& [name, value] : pairs) {
        location += separator;
        location += form_encode(name) + "=" + form_encode(value);
        separator = '&';
    }
    return Reply::redirect(std::move(location), 302);
}

bool content_type_is(const ServiceRequest& request, std::string_view type) {
    const std::string* value = request.header("Content-Type");
    if (!value) return false;
    std::string_view text(*value);
    // Matches the media type exactly or followed by parameters, so "application/json;
    // charset=utf-8" passes and "application/jsonx" fails; the comparison is case-sensitive.
    return text.substr(0, type.size()) == type && (text.size() == type.size() || text[type.size()] == ';');
}

Account make_default_account() {
    Account account;
    account.id = "6f1c2a4e-0d1b-4c53-9a77-2f5d8e3b9c10";
    account.email = "ada@example.test";
    account.full_name = "Ada Example";
    account.username = "ada";
    account.workspaces = {{"0b7e9d3c-5a41-4f2e-8c6d-1e2f3a4b5c6d", "Studio"},
                          {"9c8b7a6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", "Lab"}};
    // The current workspace starts as the first of its two workspaces.
    account.workspace_id = account.workspaces.front().id;
    account.is_workspace_admin = true;
    return account;
}

}  // namespace

Account second_deployment_account() {
    Account account;
    account.id = "3e2d1c0b-9a8f-4e7d-8c6b-5a4f3e2d1c0b";
    account.email = "grace@second.test";
    account.full_name = "Grace Second";
    account.username = "grace";
    account.workspaces = {{"7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d", "Harbour"}};
    // is_workspace_admin keeps its default of false here.
    account.workspace_id = account.workspaces.front().id;
    return account;
}

OrderedJson Account::profile() const {
    // Converts nlohmann::json to ordered_json by a round trip through text. Key order then follows
    // the override's own serialization, not the field order below.
    if (profile_override) return OrderedJson::parse(profile_override->dump());
    std::string workspace_name;
    for (const auto& workspace : workspaces) {
        // If workspace_id matches no workspace, workspaceName stays empty; with duplicate ids the
        // last match wins.
        if (workspace.id == workspace_id) workspace_name = workspace.name;
    }
    return OrderedJson{{"id", id},
                       {"email", email},
                       {"fullName", full_name},
                       {"username", username},
                       {"timezone", timezone},
                       {"workspaceId", workspace_id},
                       {"workspaceName", workspace_name},
                       {"isWorkspaceAdmin", is_workspace_admin}};
}

TestService::TestService(Options options) : HttpsServer(std::move(options)) {
    // The default account also becomes the one that authorize signs in until a test picks another.
    default_account_ = add_account(make_default_account());
    signing_in_ = default_account_;

    // The lambdas capture this, so every handler runs on this object and takes state_mutex_
    // itself.
    route("GET", std::string(kMetadataPath), [this](const ServiceRequest& r) { return metadata(r); });
    route("GET", std::string(kAuthorizePath), [this](const ServiceRequest& r) { return authorize(r); });
    route("POST", std::string(kTokenPath), [this](const ServiceRequest& r) { return token(r); });
    route("POST", std::string(kRevokePath), [this](const ServiceRequest& r) { return revoke(r); });
    route("GET", std::string(kProfilePath), [this](const ServiceRequest& r) { return profile(r); });
    route("POST", std::string(kWorkspaceSwitchPath), [this](const ServiceRequest& r) { return switch_workspace(r); });
    route("GET", std::string(kWorkspaceListPath), [this](const ServiceRequest& r) { return workspace_list(r); });
}

std::string TestService::default_account_id() const {
    std::lock_guard lock(state_mutex_);
    return default_account_;
}

std::string TestService::add_account(Account account) {
    // An account given without a current workspace gets its first one. The id is copied before the
    // move, and an existing account with the same id is replaced.
    if (account.workspace_id.empty() && !account.workspaces.empty())
        account.workspace_id = account.workspaces.front().id;
    std::string id = account.id;
    std::lock_guard lock(state_mutex_);
    accounts_[id] = std::move(account);
    return id;
}

Account TestService::account(std::string_view id) const {
    std::lock_guard lock(state_mutex_);
    auto found = accounts_.find(id);
    if (found == accounts_.end()) throw std::out_of_range("no such test account");
    // Returns a copy, so later changes to the account are not seen through it.
    return found->second;
}

void TestService::update_account(std::string_view id, const std::function<void(Account&)>& change) {
    std::lock_guard lock(state_mutex_);
    auto found = accounts_.find(id);
    if (found == accounts_.end()) throw std::out_of_range("no such test account");
    // change runs while the lock is held, so it must not call TestService members that lock, or it
    // deadlocks.
    change(found->second);
}

void TestService::set_signing_in_account(std::string_view id) {
    std::lock_guard lock(state_mutex_);
    signing_in_ = std::string(id);
}

void TestService::set_authorize_error(std::optional<std::string> error) {
    std::lock_guard lock(state_mutex_);
    authorize_error_ = std::move(error);
}

void TestService::set_access_token_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(state_mutex_);
    // Tokens already issued keep their expiry, because make_tokens copies the lifetime into each
    // grant.
    access_lifetime_ = lifetime;
}

TokenPair TestService::issue_tokens(std::string_view account_id) {
    std::lock_guard lock(state_mutex_);
    // Unlike grant_tokens, this leaves the granted_ counters unchanged.
    return make_tokens(std::string(account_id));
}

void TestService::expire_access_tokens() {
    std::lock_guard lock(state_mutex_);
    // Refresh tokens are kept, so a client can still obtain new access tokens.
    access_tokens_.clear();
}

bool TestService::refresh_token_active(std::string_view token) const {
    std::lock_guard lock(state_mutex_);
    return refresh_tokens_.find(token) != refresh_tokens_.end();
}

bool TestService::access_token_active(std::string_view token) const {
    std::lock_guard lock(state_mutex_);
    auto found = access_tokens_.find(token);
    // An access token counts as active only while it is both stored and unexpired on the steady
    // clock.
    return found != access_tokens_.end() && found->second.expires > std::chrono::steady_clock::now();
}

std::vector<std::string> TestService::revoked_tokens() const {
    std::lock_guard lock(state_mutex_);
    return revoked_;
}

std::size_t TestService::granted(std::string_view grant_type) const {
    std::lock_guard lock(state_mutex_);
    auto found = granted_.find(grant_type);
    return found == granted_.end() ? 0 : found->second;
}

TokenPair TestService::make_tokens(const std::string& account_id) {
    TokenPair pair{random_token(), random_token()};
    // With the default lifetime of 3600 seconds, the token expires one hour after issue.
    access_tokens_[pair.access_token] = AccessGrant{account_id, std::chrono::steady_clock::now() + access_lifetime_};
    refresh_tokens_[pair.refresh_token] = account_id;
    return pair;
}

Reply TestService::grant_tokens(const std::string& account_id, std::string_view grant_type) {
    TokenPair pair = make_tokens(account_id);
    // Counted per grant type, which granted() reports back.
    ++granted_[std::string(grant_type)];
    OrderedJson answer{{"access_token", pair.access_token},
                       {"token_type", "Bearer"},
                       {"expires_in", access_lifetime_.count()},
                       {"refresh_token", pair.refresh_token},
                       {"scope", kScope}};
    Reply reply = Reply::json(200, answer.dump());
    reply.headers.push_back({"Cache-Control", "no-store"});
    return reply;
}

Reply TestService::metadata(const ServiceRequest& request) {
    // The issuer is the origin the client used, so the same service serves api.test, api2.test and 127.0.0.1.
    std::string base = "https://" + (request.host.empty() ? "127.0.0.1:" + std::to_string(port()) : request.host) + "/";
    auto endpoint = [&](std::string_view path) { return base + std::string(path.substr(1)); };
    OrderedJson answer{{"issuer", base},
                       {"authorization_endpoint", endpoint(kAuthorizePath)},
                       {"token_endpoint", endpoint(kTokenPath)},
                       {"revocation_endpoint", endpoint(kRevokePath)},
                       {"response_types_supported", {"code"}},
                       {"grant_types_supported", {"authorization_code", "refresh_token"}},
                       {"code_challenge_methods_supported", {"S256"}},
                       {"scopes_supported", {kScope}}};
    return Reply::json(200, answer.dump());
}

Reply TestService::authorize(const ServiceRequest& request) {
    // A request without a query is parsed as an empty form, so every parameter is missing.
    auto pairs = parse_form(request.query.value_or(""));
    auto client_id = single_value(pairs, "client_id");
    auto redirect_uri = single_value(pairs, "redirect_uri");
    // An unknown client or redirect target is never redirected to (RFC 6749 section 4.1.2.1).
    if (client_id != kClientId) return oauth_error(400, "invalid_client");
    if (redirect_uri != kRedirectUri) return oauth_error(400, "invalid_request");

    auto state = single_value(pairs, "state");
    // Later errors go back to the client through the redirect URI, echoing state when one was
    // sent.
    auto fail_with = [&](std::string_view error) {
        std::vector<std::pair<std::string, std::string>> answer{{"error", std::string(error)}};
        if (state) answer.emplace_back("state", *state);
        return redirect_with(*redirect_uri, answer);
    };
    auto challenge = single_value(pairs, "code_challenge");
    if (!state || state->empty()) return fail_with("invalid_request");
    if (single_value(pairs, "response_type") != "code") return fail_with("unsupported_response_type");
    if (single_value(pairs, "scope") != kScope) return fail_with("invalid_scope");
    // The challenge is checked at exactly 43 characters, the length of an S256 challenge.
    if (single_value(pairs, "code_challenge_method") != "S256" || !challenge || !is_pkce_text(*challenge, 43, 43)) {
        return fail_with("invalid_request");
    }

    // The lock is taken only after validation, so a scripted authorize_error_ replaces only the
    // answer to a well-formed request.
    std::lock_guard lock(state_mutex_);
    if (authorize_error_) return fail_with(*authorize_error_);
    std::string code = random_token();
    // The code is bound to the challenge, the redirect URI, whoever signs in now and the issue
    // time, and all of these are checked again at the token endpoint.
    codes_[code] = PendingCode{*challenge, *redirect_uri, signing_in_, std::chrono::steady_clock::now()};
    return redirect_with(*redirect_uri, {{"code", code}, {"state", *state}});
}

Reply TestService::token(const ServiceRequest& request) {
    if (!content_type_is(request, "application/x-www-form-urlencoded")) return oauth_error(400, "invalid_request");
    auto pairs = parse_form(request.body);
    // A wrong or missing client_id answers 401 here but 400 at the authorization endpoint.
    if (single_value(pairs, "client_id") != kClientId) return oauth_error(401, "invalid_client");
    auto grant_type = single_value(pairs, "grant_type");

    // The lock covers lookup, spending and issuing, so two concurrent requests cannot both redeem
    // the same code or refresh token.
    std::lock_guard lock(state_mutex_);
    if (grant_type == "authorization_code") {
        auto code = single_value(pairs, "code");
        auto redirect_uri = single_value(pairs, "redirect_uri");
        auto verifier = single_value(pairs, "code_verifier");
        if (!code || !redirect_uri || !verifier) return oauth_error(400, "invalid_request");
        auto found = codes_.find(*code);
        if (found == codes_.end()) return oauth_error(400, "invalid_grant");
        PendingCode& pending = found->second;
        // A code is spent by its first presentation, whatever the outcome.
        const bool reused = pending.used;
        pending.used = true;
        // A code issued at t and presented at t+11 minutes is over kCodeLifetime; it stays in
        // codes_ marked used and is refused.
        if (reused || std::chrono::steady_clock::now() - pending.issued > kCodeLifetime) {
            return oauth_error(400, "invalid_grant");
        }
        if (*redirect_uri != pending.redirect_uri || !is_pkce_text(*verifier, 43, 128)) {
            return oauth_error(400, "invalid_grant");
        }
        // S256 check: base64url without padding of SHA-256(verifier) must equal the stored
        // challenge.
        auto digest = sha256(*verifier);
        std::string expected =
            base64url_encode_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
        if (expected != pending.challenge) return oauth_error(400, "invalid_grant");
        return grant_tokens(pending.account_id, "authorization_code");
    }
    if (grant_type == "refresh_token") {
        auto refresh = single_value(pairs, "refresh_token");
        if (!refresh) return oauth_error(400, "invalid_request");
        auto found = refresh_tokens_.find(*refresh);
        if (found == refresh_tokens_.end()) return oauth_error(400, "invalid_grant");
        std::string account_id = found->second;
        refresh_tokens_.erase(found);  // rotation: the old refresh token is spent
        // The access tokens issued with the old refresh token are not removed and stay valid until
        // they expire.
        return grant_tokens(account_id, "refresh_token");
    }
    // A missing grant_type ends here as well.
    return oauth_error(400, "unsupported_grant_type");
}

Reply TestService::revoke(const ServiceRequest& request) {
    if (!content_type_is(request, "application/x-www-form-urlencoded")) return oauth_error(400, "invalid_request");
    auto pairs = parse_form(request.body);
    if (single_value(pairs, "client_id") != kClientId) return oauth_error(401, "invalid_client");
    auto token = single_value(pairs, "token");
    if (!token) return oauth_error(400, "invalid_request");
    std::lock_guard lock(state_mutex_);
    // Each token is logged before any lookup, so revoked_tokens() also lists unknown and repeated
    // tokens. Erasing from both maps handles a token of either kind without a type hint.
    revoked_.push_back(*token);
    refresh_tokens_.erase(*token);
    access_tokens_.erase(*token);
    // RFC 7009: unknown tokens are answered like known ones.
    return Reply::empty(200);
}

std::optional<std::string> TestService::bearer_account(const ServiceRequest& request) const {
    const std::string* authorization = request.header("Authorization");
    // Exactly one Authorization header is accepted.
    if (!authorization || request.header_count("Authorization") != 1) return std::nullopt;
    std::string_view value(*authorization);
    constexpr std::string_view kScheme = "bearer ";
    // The scheme is matched case-insensitively and must be followed by at least one character, so
    // "bearer abc" is accepted and "Bearer " is refused.
    if (value.size() <= kScheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != kScheme[i]) return std::nullopt;
    }
    auto found = access_tokens_.find(value.substr(kScheme.size()));
    // Expired tokens stay in the map but are refused here.
    if (found == access_tokens_.end() || found->second.expires <= std::chrono::steady_clock::now()) return std::nullopt;
    return found->second.account_id;
}

Reply TestService::profile(const ServiceRequest& request) {
    std::lock_guard lock(state_mutex_);
    auto account_id = bearer_account(request);
    if (!account_id) {
        return oauth_error(401, "invalid_token").with_header("WWW-Authenticate", R"(Bearer error="invalid_token")");
    }
    auto found = accounts_.find(*account_id);
    // The token may name an account id that accounts_ does not hold, for example one passed to
    // issue_tokens; this 401 carries no WWW-Authenticate header.
    if (found == accounts_.end()) return oauth_error(401, "invalid_token");
    return Reply::json(200, found->second.profile().dump());
}

Reply TestService::workspace_list(const ServiceRequest& request) {
    std::lock_guard lock(state_mutex_);
    auto account_id = bearer_account(request);
    // A missing token and an unknown account fall into the same 401 answer.
    auto found = account_id ? accounts_.find(*account_id) : accounts_.end();
    if (found == accounts_.end()) {
        return oauth_error(401, "invalid_token").with_header("WWW-Authenticate", R"(Bearer error="invalid_token")");
    }
    nlohmann::json list = nlohmann::json::array();
    // The list keeps the order of the account's workspaces vector.
    for (const auto& workspace : found->second.workspaces)
        list.push_back({{"id", workspace.id}, {"name", workspace.name}});
    return Reply::json(200, list.dump());
}

Reply TestService::switch_workspace(const ServiceRequest& request) {
    std::lock_guard lock(state_mutex_);
    auto account_id = bearer_account(request);
    if (!account_id) {
        return oauth_error(401, "invalid_token").with_header("WWW-Authenticate", R"(Bearer error="invalid_token")");
    }
    // Authentication is checked first, so a request without a valid token gets 401 whatever its
    // body.
    if (!content_type_is(request, "application/json")) return oauth_error(400, "invalid_request");
    // With exceptions turned off, malformed JSON gives a discarded value instead of throwing.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("workspaceId") || !body["workspaceId"].is_string()) {
        return oauth_error(400, "invalid_request");
    }
    std::string wanted = body["workspaceId"].get<std::string>();
    Account& account = accounts_.at(*account_id);
    bool member = std::any_of(account.workspaces.begin(), account.workspaces.end(),
                              [&](const Workspace& workspace) { return workspace.id == wanted; });
    // A workspace the account does not belong to answers 403 and leaves the current workspace
    // unchanged.
    if (!member) return oauth_error(403, "forbidden");
    account.workspace_id = wanted;
    return Reply::json(200, OrderedJson{{"workspaceId", wanted}}.dump());
}

}  // namespace mireva::testservice
