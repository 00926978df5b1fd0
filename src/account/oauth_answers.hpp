#pragma once
// What the authorization server and the API answer the account service: the metadata document, the token
// endpoint's answer and the profile, read from their bodies and checked. Nothing here sends a request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/auth_session.hpp"
#include "kernel/result.hpp"
#include "kernel/url.hpp"

namespace mireva {

inline constexpr std::string_view kOAuthScope = "mireva:app";
inline constexpr std::string_view kChallengeMethod = "S256";
// Every metadata, token and profile answer is read under this cap before it is parsed.
inline constexpr std::size_t kAccountAnswerCap = 262144;
inline constexpr std::uint64_t kMaxExpiresIn = 2678400;  // 31 days

inline constexpr std::string_view kSignInToContinueText = "Sign in to Mireva to continue.";
// The failure of everything that needs a signed-in account and finds none (or one the server refused).
inline Failure sign_in_required() { return fail(FailureKind::sign_in_required, std::string(kSignInToContinueText)); }

inline constexpr const char* kAuthUnavailableText =
    "Mireva authentication is unavailable. Check your connection and retry.";
inline constexpr const char* kInvalidMetadataText = "Mireva returned invalid authentication metadata.";
inline constexpr const char* kMetadataMismatchText =
    "Mireva authentication metadata does not match the configured server.";
inline constexpr const char* kInvalidSessionText = "Mireva returned an invalid account session.";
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

// Reads the metadata document and checks it against the API base URL (the checks of fetch_auth_metadata
// after the body was read).
Result<Discovery> read_auth_metadata(std::string_view body, const Url& api_base_url);

// The token endpoint's answer of the given status, its body read in full. A 400 whose JSON `error` is
// "invalid_grant" is "Sign in to Mireva to continue.": the refresh token was refused.
Result<TokenResponse> read_token_answer(int status, std::string_view body);
Result<void> validate_token_response(const TokenResponse& answer);

// The kept keys of a server profile, or the invalid-profile text.
Result<nlohmann::ordered_json> read_profile(std::string_view body);

struct AccountIdentity {
    std::string id;
    std::string workspace_id;
    std::uint64_t session_epoch = 0;
};

// The account a profile names: its "id" and "workspaceId", both canonical UUID texts; none otherwise.
std::optional<AccountIdentity> profile_identity(const nlohmann::ordered_json& profile, std::uint64_t session_epoch);

}  // namespace mireva
