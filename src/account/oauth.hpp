#pragma once
// What sign-in, token refresh, revocation and the workspace switch share: the fixed values of the OAuth 2
// flow, the authorization server's metadata with its checks and its cache, the token endpoint's answer, and
// the profile the pages receive. Every operation that takes an AuthSession runs in a task that holds the
// service's session lock; none takes a lock of its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/auth_service.hpp"
#include "account/callback_url.hpp"
#include "kernel/result.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

inline constexpr std::string_view kClientId = "mireva-desktop";
inline constexpr std::string_view kOAuthScope = "mireva:app";
inline constexpr std::string_view kChallengeMethod = "S256";
inline constexpr std::string_view kMetadataPath = "/.well-known/oauth-authorization-server";
inline constexpr std::string_view kProfilePath = "/api/profile";
// Every metadata, token and profile answer is read under this cap before it is parsed.
inline constexpr std::size_t kAccountAnswerCap = 262144;
inline constexpr std::uint64_t kMaxExpiresIn = 2678400;  // 31 days

inline constexpr const char* kAuthUnavailableText =
    "Mireva authentication is unavailable. Check your connection and retry.";
inline constexpr const char* kInvalidMetadataText = "Mireva returned invalid authentication metadata.";
inline constexpr const char* kMetadataMismatchText =
    "Mireva authentication metadata does not match the configured server.";
inline constexpr const char* kInvalidSessionText = "Mireva returned an invalid account session.";
inline constexpr const char* kInvalidExpiryText = "Mireva returned invalid token expiry.";
inline constexpr const char* kProfileUnavailableText =
    "Mireva could not load this account. Check your connection or sign in again.";
inline constexpr const char* kInvalidProfileText = "Mireva returned an invalid account profile.";

// The profile keys the pages receive, in this order; every other key of the server's answer is dropped.
inline constexpr std::string_view kProfileKeys[] = {
    "id",
    "email",
    "fullName",
    "username",
    "avatarUrl",
    "timezone",
    "workspaceId",
    "workspaceName",
    "defaultSubagentId",
    "defaultSubagentLabel",
    "isWorkspaceAdmin",
};

struct TokenResponse {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;
    std::string token_type;
    std::string scope;
};

// The session's cached metadata, or the server's, checked against the API base URL and then cached.
rt::Task<Result<Discovery>> fetch_auth_metadata(AuthService& auth, AuthSession& session);

// Reads the metadata document and checks it against the API base URL (the checks of fetch_auth_metadata
// after the body was read).
Result<Discovery> read_auth_metadata(std::string_view body, const Url& api_base_url);

// The token endpoint's answer, read in full under the cap before the status is looked at. A 400 whose JSON
// `error` is "invalid_grant" is "Sign in to Mireva to continue.": the refresh token was refused.
Result<TokenResponse> read_token_response(net::HttpResponse&& response);
Result<void> validate_token_response(const TokenResponse& answer);
// Puts the new refresh token into the session, saves the record, and only then sets the new access token.
// A failed save leaves the session with the new refresh token and no access token.
rt::Task<Result<void>> store_token_response(AuthService& auth, AuthSession& session, TokenResponse answer);

// GET /api/profile with the access token; the kept keys of a profile whose `id` and `workspaceId` are UUID
// texts and whose `email` is a text. The session is not written.
rt::Task<Result<nlohmann::ordered_json>> load_profile(AuthService& auth, std::string access_token);
// The kept keys of a server profile, or the invalid-profile text.
Result<nlohmann::ordered_json> read_profile(std::string_view body);

// A copy of the profile with "desktopEpoch" set to the epoch.
nlohmann::ordered_json with_desktop_epoch(const nlohmann::ordered_json& profile, std::uint64_t epoch);

// A POST of an application/x-www-form-urlencoded body (fields in the order given) with the shared client,
// without an Authorization header.
rt::Task<net::HttpOutcome> post_form(AuthService& auth, std::string url,
                                     std::vector<std::pair<std::string, std::string>> fields,
                                     bool discard_body = false);

}  // namespace mireva
