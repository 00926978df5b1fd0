#pragma once
// The deployment changes a click on the application menu asks for.

#include "menu/menu_clicks.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

inline constexpr const char* kDeploymentChangeFailedTitle = "Could Not Change Deployment";

// Runs the deployment flow a menu click asked for; a failure enables the account section again, rebuilds
// the menu and is shown in an alert.
rt::Task<void> run_menu_deployment_change(App& app, MenuDeploymentChange change);

}  // namespace mireva
