/*
 * Routes menu item ids to their actions: fixed items call straight into their features, login-item
 * clicks are posted to the main thread, deployment clicks become spawned coroutines, and accepted
 * account clicks are forwarded to the main window. A deployment flow runs on the run time, and
 * only a failed flow re-enables the account menu and then awaits an alert with the error.
 */
#include "app/menu_events.hpp"

#include "app/app.hpp"
#include "app/run_events.hpp"
#include "deployment_changes/deployment_actions.hpp"
#include "deployment_changes/deployment_prompt.hpp"
#include "launcher/native_launcher.hpp"
#include "menu/app_menu.hpp"
#include "menu/app_menu_model.hpp"
#include "updater/update_worker.hpp"
#include "updater/updater_state.hpp"

namespace mireva {
namespace {

void on_update_item(App& app) {
    if (!app.updater || !app.updater->updates_enabled.load()) return;
    using State = UpdateStatus::State;
    // A check is spawned from idle, up-to-date or failed, an install starts when an update is
    // ready, and clicks while checking, downloading or installing are ignored.
    switch (read_update_status(*app.updater).state) {
        case State::idle:
        case State::up_to_date:
        case State::failed: app.runtime.spawn(run_update_check(app, true)); break;
        case State::ready: (void)install_update(app); break;
        case State::checking:
        case State::downloading:
        case State::installing: break;
    }
}

rt::Task<Result<void>> run_flow(App& app, const MenuDeploymentChange& change) {
    switch (change.kind) {
        case MenuDeploymentChange::Kind::add: return add_deployment_flow(app);
        case MenuDeploymentChange::Kind::select:
            return select_deployment_flow(app, change.key, change.workspace_id, true);
        case MenuDeploymentChange::Kind::remove: return remove_deployment_flow(app, change.key);
    }
    // Reached only for a kind value outside the three enumerators, which falls back to the add
    // flow.
    return add_deployment_flow(app);
}

}  // namespace

rt::Task<void> run_menu_deployment_change(App& app, MenuDeploymentChange change) {
    auto flow = run_flow(app, change);
    Result<void> result = co_await std::move(flow);
    if (result) co_return;
    reenable_account_menu(app);
    auto alert = await_message_prompt(app, kDeploymentChangeFailedTitle, result.error());
    co_await std::move(alert);
}

void on_menu_event(App& app, const std::string& id) {
    if (id == kAdminItemId) {
        open_admin_page(app);
    } else if (id == kAboutItemId) {
        show_about_window(app);
    } else if (id == kUpdateItemId) {
        on_update_item(app);
    } else if (id == kOpenAtLoginItemId || id == kLoginItemSettingsItemId) {
        // The flag is captured by value because the posted closure runs after this call has
        // returned.
        const bool settings = id == kLoginItemSettingsItemId;
        (void)app.host.post_to_main([&app, settings] { on_login_item_menu(app, settings); });
    } else if (id.starts_with("mireva-deployment")) {
        if (auto change = take_deployment_click(app, id)) app.runtime.spawn(run_menu_deployment_change(app, *change));
    } else if (auto event = take_account_click(app, id)) {
        // An account click is dropped when the main window does not exist; otherwise the window is
        // reopened unless the native launcher is active, then the event is emitted to it.
        if (!app.host.window_exists(kMainWindowLabel)) return;
        if (!is_native_launcher_active(app)) on_reopen(app);
        (void)emit_account_menu_event(app, kMainWindowLabel, *event);
    }
}

}  // namespace mireva
