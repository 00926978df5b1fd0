#pragma once
// The saved account of one deployment as the credential store keeps it: the refresh token and the refresh
// tokens a sign-out gave up whose revocation at the server has not succeeded yet. Its stored form is compact
// JSON, {"refresh_token":<text or null>,"pending_revocations":[<texts, oldest first>]}, and every record read
// back is held to the same bounds the application writes within.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/result.hpp"

namespace mireva {

inline constexpr std::string_view kSavedAccountInvalidText = "The saved desktop account is invalid.";

inline constexpr std::size_t kMaxStoredRecordBytes = 262144;
inline constexpr std::size_t kMaxPendingRevocations = 16;
inline constexpr std::size_t kMaxStoredTokenBytes = 65536;

struct StoredCredentials {
    std::optional<std::string> refresh_token;
    std::vector<std::string> pending_revocations;  // oldest first

    friend bool operator==(const StoredCredentials&, const StoredCredentials&) = default;
};

// 1 to 65,536 bytes, each a visible ASCII character (0x21 to 0x7E).
bool is_storable_token(std::string_view token);

// Reads a saved record; any record that is not one the application could have written (too long, not
// JSON, a repeated key, a value of the wrong kind, a token or a list out of bounds) is the invalid text.
Result<StoredCredentials> parse_stored_credentials(std::string_view text);

// Whether a saved record tells of an account: it holds a refresh token, or it cannot be read (which the
// user is told). A record without a refresh token is a signed-out device.
bool record_reports_account(std::string_view text);

// The compact JSON form, "refresh_token" first.
std::string serialize_stored_credentials(const StoredCredentials& stored);

}  // namespace mireva
