#pragma once
// The local stand-in for the hosted Mireva service: the OAuth 2 authorization server (RFC 8414 metadata,
// authorization with PKCE S256, the token endpoint with refresh-token rotation, RFC 7009 revocation), the
// profile and the workspace switch, with accounts and tokens a test can inspect and change. Everything of
// HttpsServer (routes, scripted faults, gates, the request log) is available on it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testservice/https_server.hpp"

namespace mireva::testservice {

struct Workspace {
    std::string id;
    std::string name;
};

struct Account {
    std::string id;  // UUID text
    std::string email;
    std::string full_name;
    std::string username;
    std::string timezone = "Europe/Berlin";
    std::vector<Workspace> workspaces;  // the account may switch among these
    std::string workspace_id;           // the current workspace
    bool is_workspace_admin = false;
    // When set, /api/profile answers exactly this value instead of the profile built from the fields.
    std::optional<nlohmann::json> profile_override;

    nlohmann::ordered_json profile() const;
};

// An account unlike the default one (its own id, email and single workspace), for a second deployment of the
// service that must be told apart from the first.
Account second_deployment_account();

struct TokenPair {
    std::string access_token;
    std::string refresh_token;
};

class TestService : public HttpsServer {
public:
    static constexpr std::string_view kClientId = "mireva-desktop";
    static constexpr std::string_view kRedirectUri = "com.halvoranlabs.mireva.desktop://oauth/callback";
    static constexpr std::string_view kScope = "mireva:app";
    static constexpr std::string_view kMetadataPath = "/.well-known/oauth-authorization-server";
    static constexpr std::string_view kAuthorizePath = "/api/app/oauth/authorize";
    static constexpr std::string_view kTokenPath = "/api/app/oauth/token";
    static constexpr std::string_view kRevokePath = "/api/app/oauth/revoke";
    static constexpr std::string_view kProfilePath = "/api/profile";
    static constexpr std::string_view kWorkspaceSwitchPath = "/api/workspace/switch";
    static constexpr std::string_view kWorkspaceListPath = "/api/workspace";

    explicit TestService(Options options);
    TestService() : TestService(Options{}) {}

    // The account that starts out signed in through the authorization endpoint, with two workspaces.
    std::string default_account_id() const;
    std::string add_account(Account account);
    Account account(std::string_view id) const;
    void update_account(std::string_view id, const std::function<void(Account&)>& change);
    // Whom the authorization endpoint signs in from now on.
    void set_signing_in_account(std::string_view id);

    // Makes the authorization endpoint answer the next authorizations with this OAuth error (for example
    // "access_denied") instead of a code; nullopt goes back to issuing codes.
    void set_authorize_error(std::optional<std::string> error);
    // `expires_in` of the tokens issued from now on.
    void set_access_token_lifetime(std::chrono::seconds lifetime);

    // Tokens for an account without the browser round trip, for tests that start signed in.
    TokenPair issue_tokens(std::string_view account_id);
    // Every access token issued so far stops being accepted (a refresh gives new ones).
    void expire_access_tokens();
    bool refresh_token_active(std::string_view token) const;
    bool access_token_active(std::string_view token) const;
    // Tokens sent to the revocation endpoint, in arrival order.
    std::vector<std::string> revoked_tokens() const;
    // Token requests answered with new tokens, per grant type ("authorization_code", "refresh_token").
    std::size_t granted(std::string_view grant_type) const;

private:
    struct PendingCode {
        std::string challenge;
        std::string redirect_uri;
        std::string account_id;
        std::chrono::steady_clock::time_point issued;
        bool used = false;
    };
    struct AccessGrant {
        std::string account_id;
        std::chrono::steady_clock::time_point expires;
    };

    Reply metadata(const ServiceRequest& request);
    Reply authorize(const ServiceRequest& request);
    Reply token(const ServiceRequest& request);
    Reply revoke(const ServiceRequest& request);
    Reply profile(const ServiceRequest& request);
    Reply switch_workspace(const ServiceRequest& request);
    // The signed-in account's workspaces, [{id, name}], as the web pages list them.
    Reply workspace_list(const ServiceRequest& request);

    // The account behind a valid "Bearer" header; caller holds state_mutex_.
    std::optional<std::string> bearer_account(const ServiceRequest& request) const;
    // New tokens for the account and the JSON token answer; caller holds state_mutex_.
    Reply grant_tokens(const std::string& account_id, std::string_view grant_type);
    TokenPair make_tokens(const std::string& account_id);

    mutable std::mutex state_mutex_;
    std::map<std::string, Account, std::less<>> accounts_;
    std::string default_account_;
    std::string signing_in_;
    std::optional<std::string> authorize_error_;
    std::chrono::seconds access_lifetime_{3600};
    std::map<std::string, PendingCode, std::less<>> codes_;
    std::map<std::string, AccessGrant, std::less<>> access_tokens_;
    std::map<std::string, std::string, std::less<>> refresh_tokens_;  // active token -> account
    std::vector<std::string> revoked_;
    std::map<std::string, std::size_t, std::less<>> granted_;
};

}  // namespace mireva::testservice
