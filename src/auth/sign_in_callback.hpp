#pragma once
// The end of a browser sign-in: the redirect to the application's URL scheme.

#include <string>

#include "runtime/runtime.hpp"

namespace mireva {

struct App;

inline constexpr const char* kSignInFailedPrefix = "Sign-in failed: ";

// Checks the redirect against the pending sign-in and finishes it. Its failure is recorded where the next
// auth_status reports it; in every case the account view or the launcher is brought forward.
rt::Task<void> handle_sign_in_callback(App& app, std::string url_text);

}  // namespace mireva
