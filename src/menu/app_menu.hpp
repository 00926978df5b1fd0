#pragma once
// The application menu with its account section. Not built yet: there is no menu to rebuild, so both
// operations leave everything as it is.

namespace mireva {

struct App;

// Main thread. Rebuilds the application menu from the stored account snapshot.
void apply_account_menu(App& app);
// Main thread. Registers the login-item callback and brings the menu's login item up to date.
void init_login_item_menu(App& app);

}  // namespace mireva
