#pragma once
// The in-memory account session of one AuthService. Only `stored` is ever persisted; everything else lives
// as long as the process (or until a deployment switch replaces the session). Read and written only by a
// task that holds the service's session lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/clock.hpp"
#include "account/stored_credentials.hpp"

namespace mireva {

// A browser sign-in that was started and has not finished. The verifier and state never leave the process
// except inside the authorization request and the code exchange.
struct PendingSignIn {
    std::string verifier;
    std::string state;
    MonotonicClock::time_point started;
    std::uint64_t epoch = 0;  // the session epoch when the attempt was stored
};

// The authorization server's metadata (RFC 8414), as far as the application uses it.
struct Discovery {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string revocation_endpoint;
    std::vector<std::string> code_challenge_methods_supported;
    std::vector<std::string> scopes_supported;
};

struct AccessToken {
    std::string token;
    MonotonicClock::time_point expires_at;
};

struct AuthSession {
    StoredCredentials stored;
    std::optional<AccessToken> access_token;
    std::optional<PendingSignIn> pending_sign_in;
    std::optional<Discovery> discovery;
    // The profile last loaded from /api/profile, without "desktopEpoch".
    std::optional<nlohmann::ordered_json> profile;
    // True once `stored` holds what the credential store had, or the store was found empty.
    bool credentials_loaded = false;
};

}  // namespace mireva
