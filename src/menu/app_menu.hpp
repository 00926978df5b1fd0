#pragma once
// The application menu with its account section, installed on the host: built whole from the stored
// account snapshot, the deployments, the updater and the login item (menu/app_menu_model.hpp), and rebuilt
// whenever one of them changes. Only the open-at-login items and the update item change in place.
//
// Everything here that builds, installs or edits the menu runs on the main thread; the operations marked
// [any] post their work there and never wait for it.

#include <cstdint>
#include <optional>

#include "menu/account_menu_state.hpp"
#include "platform/menu_bar.hpp"

namespace mireva {

struct App;

// [main] The menu bar for this snapshot (or none) from the application's current inputs.
MenuBar build_app_menu(App& app, const std::optional<AccountMenuSnapshot>& snapshot);
// [main] Rebuilds the menu from the stored snapshot, whatever its session epoch. Failures are dropped.
void apply_account_menu(App& app);
// [main] As apply_account_menu, but a stored snapshot of another session epoch counts as none.
void rebuild_app_menu_now(App& app);
// [any] Posts rebuild_app_menu_now.
void refresh_app_menu(App& app);
// [any] Disables the account section of the session being left: posts a step that clears the stored
// account snapshot's `enabled` flag when the snapshot belongs to that epoch (a snapshot the page already
// pushed for a newer session is left alone) and then rebuilds the menu without a snapshot. Not awaited.
void disable_account_menu(App& app, std::uint64_t session_epoch);

// [main] Gives the installed update item the updater's current text and state in place. When the item
// appeared or went since the menu was built, the menu is rebuilt instead; when it neither exists nor should,
// nothing happens.
void relabel_update_menu_item(App& app);

// [main] Registers the login-item callback and brings the menu's login item up to date.
void init_login_item_menu(App& app);
// [main] Sets the open-at-login item and "Login Item Settings…" from the login item's status, in place.
void refresh_login_item_menu(App& app);
// [main] The open-at-login item (settings false: switch it; true: open the desktop's startup settings).
void on_login_item_menu(App& app, bool settings);

}  // namespace mireva
