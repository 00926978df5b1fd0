#pragma once
// What sign-in, token refresh, revocation and the workspace switch share: the fixed values of the OAuth 2
// flow, the authorization server's metadata with its cache, the token endpoint's answer, and the profile the
// pages receive (their bodies are read in account/oauth_answers.hpp). Every operation that takes an AuthSession runs in
// a task that holds the service's session lock; none takes a lock of its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/auth_service.hpp"
#include "account/callback_url.hpp"
#include "account/oauth_answers.hpp"
#include "kernel/result.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

inline constexpr std::string_view kClientId = "mireva-desktop";
inline constexpr std::string_view kMetadataPath = "/.well-known/oauth-authorization-server";
inline constexpr std::string_view kProfilePath = "/api/profile";

inline constexpr const char* kInvalidExpiryText = "Mireva returned invalid token expiry.";
inline constexpr const char* kProfileUnavailableText =
    "Mireva could not load this account. Check your connection or sign in again.";

// The session's cached metadata, or the server's, checked against the API base URL and then cached.
rt::Task<Result<Discovery>> fetch_auth_metadata(AuthService& auth, AuthSession& session);

// The token endpoint's answer, read in full under the cap before the status is looked at
// (read_token_answer).
Result<TokenResponse> read_token_response(net::HttpResponse&& response);
// Puts the new refresh token into the session, saves the record, and only then sets the new access token.
// A failed save leaves the session with the new refresh token and no access token.
rt::Task<Result<void>> store_token_response(AuthService& auth, AuthSession& session, TokenResponse answer);

// GET /api/profile with the access token; the kept keys of a profile whose `id` and `workspaceId` are UUID
// texts and whose `email` is a text. The session is not written.
rt::Task<Result<nlohmann::ordered_json>> load_profile(AuthService& auth, std::string access_token);

// A copy of the profile with "desktopEpoch" set to the epoch.
nlohmann::ordered_json with_desktop_epoch(const nlohmann::ordered_json& profile, std::uint64_t epoch);

// A POST of an application/x-www-form-urlencoded body (fields in the order given) with the shared client,
// without an Authorization header.
rt::Task<net::HttpOutcome> post_form(AuthService& auth, std::string url,
                                     std::vector<std::pair<std::string, std::string>> fields,
                                     bool discard_body = false);

}  // namespace mireva
