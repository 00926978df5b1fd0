#pragma once
// What the account layer announces to the features above it. A session ends or changes on sign-in,
// sign-out, a refused refresh, another account or workspace and a deployment switch; what must follow
// (menus, the launcher window, hosted windows) belongs to those features, which subscribe where the
// application is put together.

#include <cstdint>

#include "kernel/signal.hpp"

namespace mireva {

struct App;

struct SessionEvents {
    // The session of this epoch is over. Announced on any thread; subscribers must not wait.
    Signal<std::uint64_t> changed;
    // A sign-in callback has been handled, whether it succeeded or not: the user expects the app in front.
    Signal<> sign_in_handled;
};

// Announces the end of the session of `left_epoch`. Safe on any thread.
void announce_session_change(App& app, std::uint64_t left_epoch);

}  // namespace mireva
