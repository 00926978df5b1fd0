#pragma once
// The application menu with its account section. Not built yet: there is no menu to rebuild, so these
// operations leave the menu as it is.

#include <cstdint>

namespace mireva {

struct App;

// Main thread. Rebuilds the application menu from the stored account snapshot.
void apply_account_menu(App& app);
// Main thread. Registers the login-item callback and brings the menu's login item up to date.
void init_login_item_menu(App& app);
// Any thread. Disables the account section of the session being left: posts a step that clears the stored
// account snapshot's `enabled` flag when the snapshot belongs to that epoch (a snapshot the page already
// pushed for a newer session is left alone) and then rebuilds the menu without a snapshot. Not awaited.
void disable_account_menu(App& app, std::uint64_t session_epoch);

}  // namespace mireva
