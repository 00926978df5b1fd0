/*
 * Runs the deployment flow a menu click asked for. On failure it re-enables the account menu and
 * shows the failure text in an alert; success and a declined prompt end silently.
 */
#include "deployment_changes/menu_deployment_change.hpp"

#include "deployment_changes/deployment_actions.hpp"
#include "deployment_changes/deployment_prompt.hpp"

namespace mireva {
namespace {

rt::Task<Result<void>> run_flow(App& app, const MenuDeploymentChange& change) {
    switch (change.kind) {
        case MenuDeploymentChange::Kind::add: return add_deployment_flow(app);
        case MenuDeploymentChange::Kind::select:
            // A menu selection always asks the page to sign in and passes the click's workspace
            // id.
            return select_deployment_flow(app, change.key, change.workspace_id, true);
        case MenuDeploymentChange::Kind::remove: return remove_deployment_flow(app, change.key);
    }
    // Reached only for a kind outside the three cases, which then runs the add flow.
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

}  // namespace mireva
