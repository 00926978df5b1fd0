#pragma once
// The end of a browser sign-in: the redirect to the application's URL scheme.

#include <string>

#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;
class AuthService;

inline constexpr const char* kSignInFailedPrefix = "Sign-in failed: ";

// Checks the redirect against the pending sign-in and finishes it: the code exchange, the new tokens saved,
// the epoch moved, the profile loaded. A stray or forged redirect that fails the checks leaves the pending
// attempt in place. Takes the session lock and releases it before it returns.
rt::Task<Result<void>> finish_sign_in(AuthService& auth, std::string url_text);

// Runs finish_sign_in for a deep link, then (whatever it gave) the session-change follow-ups when the epoch
// moved, records a failure with "Sign-in failed: " where the next auth_status reports it, and brings the
// account view or the launcher forward.
rt::Task<void> handle_sign_in_callback(App& app, std::string url_text);

}  // namespace mireva
