/*
 * Decides whether a click on an account or deployment item of the application menu still counts,
 * by matching the "E:R:" part of its id against the stored account snapshot under the menu mutex.
 * An accepted select, sign-out or workspace click clears the snapshot's enabled flag while the
 * lock is held, then calls disable_account_menu after the lock is released. reenable_account_menu
 * sets the flag again for the same session epoch and rebuilds the menu. The JSON helpers turn an
 * accepted account click into the main page's event payload.
 */
#include "menu/menu_clicks.hpp"

#include <mutex>

#include "account/auth_service.hpp"
#include "deployments/deployments.hpp"
#include "handle/app.hpp"
#include "kernel/text.hpp"
#include "menu/account_menu_state.hpp"
#include "menu/app_menu.hpp"
#include "menu/app_menu_model.hpp"

namespace mireva {
namespace {

// Epoch 3 and revision 7 give "3:7:". Ids built from revision 6 carry "3:6:" and no longer match.
std::string epoch_revision_prefix(const AccountMenuSnapshot& snapshot) {
    return std::to_string(snapshot.session_epoch) + ":" + std::to_string(snapshot.revision) + ":";
}

// The rest of the id after the prefix and the snapshot's "E:R:", or none when the id does not start so.
std::optional<std::string_view> rest_after(std::string_view id, std::string_view prefix, const std::string& er) {
    // With prefix "mireva-deployment:" and er "3:7:", the id "mireva-deployment:3:7:ab12" yields
    // "ab12". An id starting "mireva-deployment-remove:" fails the first test, because '-' differs
    // from ':'.
    if (!id.starts_with(prefix)) return std::nullopt;
    id.remove_prefix(prefix.size());
    if (!id.starts_with(er)) return std::nullopt;
    id.remove_prefix(er.size());
    return id;
}

}  // namespace

nlohmann::ordered_json account_menu_event_json(const AccountMenuEvent& event) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, which gives the key order the payload promises. When
    // there is no workspace, workspaceId is left out rather than set to null.
    out["action"] = event.action;
    out["sessionEpoch"] = event.session_epoch;
    if (event.workspace_id) out["workspaceId"] = *event.workspace_id;
    return out;
}

bool emit_account_menu_event(App& app, const std::string& label, const AccountMenuEvent& event) {
    return app.host.emit(label, std::string(kAccountMenuEvent), account_menu_event_json(event));
}

std::optional<MenuDeploymentChange> take_deployment_click(App& app, std::string_view id) {
    if (!app.auth || !app.deployments) return std::nullopt;
    const std::uint64_t epoch = app.auth->session_epoch();
    const std::string api_url_text = current_api_base_url(*app.auth).href();
    const std::string built_in_url_text = app.deployments->built_in_url.href();

    std::unique_lock lock(app.account_menu.mutex);
    // This is checked before the snapshot, so adding a deployment works with no snapshot, a
    // disabled section or a different epoch.
    if (id == kDeploymentAddItemId) return MenuDeploymentChange{MenuDeploymentChange::Kind::add, {}, {}};
    auto& snapshot = app.account_menu.snapshot;
    // A snapshot from a session epoch other than the live one makes every id built from it stale.
    if (!snapshot || !snapshot->enabled || snapshot->session_epoch != epoch) return std::nullopt;
    const std::string er = epoch_revision_prefix(*snapshot);

    std::optional<MenuDeploymentChange> change;
    if (auto sign_in_key = rest_after(id, kDeploymentSignInPrefix, er)) {
        auto found = find_deployment(*app.deployments, *sign_in_key);
        // A key that is not in the list is ignored, and so is choosing the deployment already used
        // for the API.
        if (!found || found->url.href() == api_url_text) return std::nullopt;
        change = MenuDeploymentChange{MenuDeploymentChange::Kind::select, std::string(*sign_in_key), std::nullopt};
    } else if (auto rest = rest_after(id, kDeploymentWorkspacePrefix, er)) {
        // Only the first ':' splits key from workspace, so a workspace id that holds ':' stays
        // whole.
        const auto colon = rest->find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string key(rest->substr(0, colon));
        const std::string workspace(rest->substr(colon + 1));
        auto found = find_deployment(*app.deployments, key);
        if (!found || found->url.href() == api_url_text) return std::nullopt;
        bool cached = false;
        // The workspace must be one of those cached for that deployment; otherwise the click is
        // ignored.
        for (const auto& entry : found->workspaces) cached = cached || entry.id == workspace;
        if (!cached) return std::nullopt;
        change = MenuDeploymentChange{MenuDeploymentChange::Kind::select, key, workspace};
    } else if (auto remove_key = rest_after(id, kDeploymentRemovePrefix, er)) {
        auto found = find_deployment(*app.deployments, *remove_key);
        // The built-in deployment is never removed. A remove returns here without disabling the
        // section.
        if (!found || found->url.href() == built_in_url_text) return std::nullopt;
        return MenuDeploymentChange{MenuDeploymentChange::Kind::remove, std::string(*remove_key), std::nullopt};
    } else {
        return std::nullopt;
    }
    // The flag is cleared while the lock is still held, so a second click that takes the lock
    // after this one is refused at the enabled check.
    snapshot->enabled = false;
    lock.unlock();
    disable_account_menu(app, epoch);
    return change;
}

std::optional<AccountMenuEvent> take_account_click(App& app, std::string_view id) {
    if (!app.auth) return std::nullopt;
    const std::uint64_t epoch = app.auth->session_epoch();
    AccountMenuEvent event;
    event.session_epoch = epoch;
    {
        std::lock_guard lock(app.account_menu.mutex);
        auto& snapshot = app.account_menu.snapshot;
        if (!snapshot || !snapshot->enabled || snapshot->session_epoch != epoch) return std::nullopt;
        // This prefix has no trailing ':' because the logout id ends with the revision; workspace
        // ids add ":" and then the workspace id.
        const std::string er = std::to_string(snapshot->session_epoch) + ":" + std::to_string(snapshot->revision);
        if (id == std::string(kLogoutItemPrefix) + er) {
            event.action = "logout";
        } else if (auto workspace = rest_after(id, kWorkspaceItemPrefix, er + ":")) {
            bool known = false;
            for (const auto& choice : snapshot->workspaces) known = known || choice.first == *workspace;
            // A workspace that is not in the snapshot is ignored, and so is switching to the
            // workspace that is already current.
            if (!known || *workspace == snapshot->current_workspace_id) return std::nullopt;
            event.action = "switch-workspace";
            event.workspace_id = std::string(*workspace);
        } else {
            return std::nullopt;
        }
        snapshot->enabled = false;
    }
    disable_account_menu(app, epoch);
    return event;
}

void reenable_account_menu(App& app) {
    if (!app.auth) return;
    const std::uint64_t epoch = app.auth->session_epoch();
    {
        std::lock_guard lock(app.account_menu.mutex);
        auto& snapshot = app.account_menu.snapshot;
        // A snapshot left from another session epoch stays disabled. The revision is not checked
        // here.
        if (snapshot && snapshot->session_epoch == epoch) snapshot->enabled = true;
    }
    refresh_app_menu(app);
}

}  // namespace mireva
