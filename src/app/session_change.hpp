#pragma once
// What follows when a session ends or changes (sign-in, sign-out, a refused refresh, another account or
// workspace, a deployment switch), always for the epoch being left: the account menu is disabled for it,
// the main window's launcher state is reset for it, and every hosted window is revoked and closed. The first
// two are posted to the main thread without waiting. Safe on any thread.

#include <cstdint>

namespace mireva {

struct App;

void run_session_change_followups(App& app, std::uint64_t left_epoch);

}  // namespace mireva
