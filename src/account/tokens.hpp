#pragma once
// Keeping the signed-in session of an AuthService alive and ending it: the bearer token for API requests
// (refreshed with rotation when due), the profile the pages receive, sign-out with revocation of the
// refresh token at the server, and the revocations still owed from earlier sign-outs.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/auth_service.hpp"
#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

// A token is handed out only while it stays valid for more than this.
inline constexpr auto kAccessTokenMargin = std::chrono::seconds(30);

inline constexpr const char* kSignOutSaveFailedText =
    "The desktop session was cleared from memory, but the credential store could not be updated. Unlock it and sign "
    "out again before closing Mireva.";
inline constexpr const char* kRevocationPendingText =
    "Signed out on this device. Server revocation is pending; reconnect and retry sign out or sign in to finish it.";

// A bearer token valid for more than 30 more seconds. Without `force` a held token that is still valid is
// answered as it is (the profile is loaded first when the session has none). Otherwise the refresh token is
// exchanged for new tokens (the server rotates it), the record is saved, and the profile is loaded again.
//
// The epoch moves (by one) when the server refuses the refresh token (the session is then signed out and
// saved so: "Sign in to Mireva to continue."), when the new profile cannot be loaded, and when it names
// another account or workspace than the profile held before. Any other failure leaves the session as it was.
// The caller holds the session lock (and reads the epoch before and after when it must react to a move).
rt::Task<Result<std::string>> current_access_token(AuthService& auth, AuthSession& session, bool force);

// The stored credentials loaded without asking the user (at most once per session), then the current access
// token: the first failure of either. The caller holds the session lock.
rt::Task<Result<std::string>> stored_access_token(AuthService& auth, AuthSession& session);

// The signed-in profile with "desktopEpoch", or none when nobody is signed in. Takes the session lock. Not
// `interactive`, a credential store that cannot be read quietly counts as signed out (no dialog appears),
// and so does one whose quiet read is still under way past its patience (kQuietReadPatience); when
// interactive, its failure is the answer.
rt::Task<Result<std::optional<nlohmann::ordered_json>>> current_profile(AuthService& auth, bool interactive);

// Signs the account out on this device and revokes its refresh token at the server, keeping every token
// whose revocation failed for the next sign-out or sign-in. Moves the epoch by one. Takes the session lock.
rt::Task<Result<void>> logout_session(AuthService& auth);

// Revokes the pending tokens, newest first, saving the record after each one the server accepted, so a
// failure part-way leaves exactly the tokens not yet revoked. The caller holds the session lock.
rt::Task<Result<void>> flush_pending_revocations(AuthService& auth, AuthSession& session);

}  // namespace mireva
