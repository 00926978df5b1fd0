#pragma once
// Browser sign-in with the OAuth 2 authorization-code flow and PKCE (S256): starting an attempt, and the
// pieces the redirect's checks are made of. The attempt's verifier and state never leave the process except
// inside the authorization request and the code exchange; nothing here logs or shows them.

#include <optional>
#include <string>
#include <string_view>

#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

inline constexpr auto kSignInAttemptLifetime = std::chrono::seconds(600);

inline constexpr const char* kRandomnessUnavailableText = "Secure randomness is unavailable.";
inline constexpr const char* kSignOutFirstText = "Sign out of the current account before signing in again.";
inline constexpr const char* kBrowserUnavailableText = "Could not open the system browser. Please retry.";
inline constexpr const char* kMissingStateText = "The sign-in callback is missing state.";
inline constexpr const char* kMissingCodeText = "The sign-in callback is missing a valid authorization code.";

// 32 random bytes in base64url without padding (43 characters).
Result<std::string> random_url_token();
// base64url without padding of the SHA-256 of the verifier (43 characters).
std::string pkce_challenge(std::string_view verifier);
// Compares every byte (no early exit once the lengths agree), so the time taken tells nothing about where
// two texts of equal length differ.
bool constant_time_eq(std::string_view a, std::string_view b);
// The code when it is exactly 43 ASCII letters, digits, '_' or '-'.
std::optional<std::string> valid_authorization_code(const std::optional<std::string>& code);
Result<std::string> require_authorization_code(const std::optional<std::string>& code);
Result<std::string> require_callback_state(const std::optional<std::string>& state);

// Starts an attempt: empties the last callback error, answers none when an account is signed in already,
// and otherwise stores a new PendingSignIn (replacing any earlier one) and answers the authorization URL
// for the browser.
rt::Task<Result<std::optional<std::string>>> begin_sign_in(App& app);

}  // namespace mireva
