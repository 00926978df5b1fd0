/*
 * Runs the three session-change follow-ups in a fixed order, each given the epoch being left.
 */
#include "app/session_change.hpp"

#include "fennelwick/hosted_windows.hpp"
#include "launcher/launcher_window.hpp"
#include "menu/app_menu.hpp"

namespace mireva {

void run_session_change_followups(App& app, std::uint64_t left_epoch) {
    disable_account_menu(app, left_epoch);
    queue_shell_window_reset(app, left_epoch);
    revoke_all_hosted_windows(app, left_epoch);
}

}  // namespace mireva
