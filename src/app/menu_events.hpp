#pragma once
// The handler of the application menu's clicks: each id is routed to what it asks for. The account items
// (menu/menu_events.hpp) decide whether a click still counts; this file carries the accepted ones out.

#include <string>

#include "menu/menu_events.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

inline constexpr const char* kDeploymentChangeFailedTitle = "Could Not Change Deployment";

// [main] A click on the menu item with this id. Ids that match nothing are ignored.
void on_menu_event(App& app, const std::string& id);

// Runs the deployment flow a menu click asked for; a failure enables the account section again, rebuilds
// the menu and is shown in an alert.
rt::Task<void> run_menu_deployment_change(App& app, MenuDeploymentChange change);

}  // namespace mireva
