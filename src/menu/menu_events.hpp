#pragma once
// What a click on the application menu does: each id is routed to what it asks for; ids that match nothing
// are ignored. The account items (menu/menu_clicks.hpp) decide first whether a click still counts. The two
// things a click starts above the menu (a deployment change, the main page's account action) are announced
// through `MenuEvents`, which the application subscribes where it is put together.

#include <string>
#include <string_view>

#include "kernel/signal.hpp"
#include "menu/menu_clicks.hpp"
#include "platform/host.hpp"

namespace mireva {

struct App;

inline constexpr std::string_view kAboutWindowLabel = "about";

struct MenuEvents {
    // An accepted deployment item (the account section is already disabled when it is a select).
    Signal<MenuDeploymentChange> deployment_change_asked;
    // An accepted sign-out or workspace item, for the main page.
    Signal<AccountMenuEvent> account_item_chosen;
};

// [main] A click on the menu item with this id.
void on_menu_event(App& app, const std::string& id);

// [main] The deployment's admin page ("/fennelwick" at the API origin) in the system browser; when that
// fails the main page hears "admin-error".
void open_admin_page(App& app);

// The About window: the About page, 300 × 340, fixed size, only our own page may load in it.
WindowSpec about_window_spec();
// [main] Shows the About window, creating it when there is none. Failures are ignored.
void show_about_window(App& app);

}  // namespace mireva
