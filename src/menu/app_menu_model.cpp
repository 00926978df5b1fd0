/*
 * Turns the menu inputs into the menu bar. The account items are spliced into the first submenu of
 * a base bar. Item ids of workspace, deployment and logout entries carry "epoch:revision" of the
 * snapshot they were built from, and deployment ids carry a short SHA-256 of the deployment URL.
 * One flat workspace list is built when fewer than two deployments are known, and one submenu per
 * deployment otherwise. Labels go through `escape_menu_label` before they reach the menu.
 */
#include "menu/app_menu_model.hpp"

#include <utility>

#include "kernel/text.hpp"

namespace mireva {
namespace {

std::string epoch_revision(const AccountMenuSnapshot& snapshot) {
    // For epoch 3 and revision 12 this gives "3:12".
    return std::to_string(snapshot.session_epoch) + ":" + std::to_string(snapshot.revision);
}

void append_workspace_items(std::vector<MenuItem>& into, const AccountMenuSnapshot& snapshot, bool enabled) {
    // A workspace item id is then the prefix, "3:12:" and the workspace id.
    const std::string prefix = std::string(kWorkspaceItemPrefix) + epoch_revision(snapshot) + ":";
    for (const auto& workspace : snapshot.workspaces) {
        const bool current = workspace.first == snapshot.current_workspace_id;
        // The current workspace is checked and cannot be chosen again; all items are disabled when
        // the section is.
        into.push_back(MenuItem::check(prefix + workspace.first, escape_menu_label(workspace.second),
                                       enabled && !current, current));
    }
}

void append_deployment_submenus(std::vector<MenuItem>& into, const AccountMenuSnapshot& snapshot, bool enabled,
                                const std::vector<DeploymentEntry>& deployments, const std::string& api_url_text,
                                const std::string& built_in_url_text) {
    const std::string er = epoch_revision(snapshot);
    for (const auto& deployment : deployments) {
        const std::string url_text = deployment.url.href();
        // The same URL text always gives the same key, so a deployment keeps its ids across
        // rebuilds.
        const std::string key = short_sha256_hex(url_text);
        MenuItem submenu = MenuItem::submenu(std::string(kDeploymentMenuPrefix) + key,
                                             escape_menu_label(deployment_menu_label(deployment)), enabled);
        // The deployment matching the current API URL lists the snapshot's live workspaces; the
        // others list their cached workspaces, or offer Sign In when none are cached.
        if (url_text == api_url_text) {
            append_workspace_items(submenu.items, snapshot, enabled);
        } else if (!deployment.workspaces.empty()) {
            for (const auto& cached : deployment.workspaces) {
                submenu.items.push_back(
                    MenuItem::plain(std::string(kDeploymentWorkspacePrefix) + er + ":" + key + ":" + cached.id,
                                    escape_menu_label(cached.name), enabled));
            }
        } else {
            submenu.items.push_back(
                MenuItem::plain(std::string(kDeploymentSignInPrefix) + er + ":" + key, "Sign In…", enabled));
        }
        // The built-in deployment never gets a Remove item.
        if (url_text != built_in_url_text) {
            submenu.items.push_back(MenuItem::separator());
            submenu.items.push_back(MenuItem::plain(std::string(kDeploymentRemovePrefix) + er + ":" + key,
                                                    "Remove " + escape_menu_label(deployment.name) + "…", enabled));
        }
        into.push_back(std::move(submenu));
    }
}

}  // namespace

LoginItemRow login_item_menu_label(std::uint32_t status_code) {
    // The low byte selects the case and bit 0x100 decides between the two labels of cases 0 and 3;
    // 0x103 gives status 3 with enabling possible.
    const std::uint32_t status = status_code & 0xFFu;
    const bool can_enable = (status_code & 0x100u) != 0;
    switch (status) {
        case 1: return {"Open Mireva at Login", true, true, true};
        case 2: return {"Open Mireva at Login (Approval Required)", true, true, true};
        case 0:
        case 3:
            if (can_enable) return {"Open Mireva at Login", false, true, true};
            return {"Open Mireva at Login (Install to a Permanent Location)", false, false, true};
        case 4: return {"Open Mireva at Login (Requires Autostart Support)", false, false, false};
        default: return {"Open Mireva at Login (Unavailable)", false, false, true};
    }
}

std::string escape_menu_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        // A single '&' becomes "&&", so "R&D" shows as written rather than marking an accelerator.
        if (c == '&') out.push_back('&');
    }
    return out;
}

std::string deployment_menu_label(const DeploymentEntry& deployment) {
    const std::string host = url_authority_text(deployment.url);
    // A name that equals its host is shown alone; otherwise the host follows in parentheses, as in
    // "Work (host)".
    if (deployment.name == host) return deployment.name;
    return deployment.name + " (" + host + ")";
}

MenuBar build_app_menu_bar(const AppMenuInputs& inputs, MenuBar base) {
    const auto& snapshot = inputs.snapshot;
    // Without a snapshot every account item is disabled.
    const bool enabled = snapshot && snapshot->enabled;

    MenuItem admin = MenuItem::plain(std::string(kAdminItemId), "Admin…", true);
    MenuItem workspaces = MenuItem::submenu(std::string(kWorkspacesItemId), "Workspace",
                                            snapshot && snapshot->enabled && !snapshot->workspaces.empty());
    std::string logout_id(kLogoutItemPrefix);
    if (snapshot) {
        // An unknown or single-entry deployment list gives the flat workspace list.
        if (!inputs.deployments || inputs.deployments->size() < 2) {
            append_workspace_items(workspaces.items, *snapshot, enabled);
        } else {
            append_deployment_submenus(workspaces.items, *snapshot, enabled, *inputs.deployments, inputs.api_url_text,
                                       inputs.built_in_url_text);
        }
        workspaces.items.push_back(MenuItem::separator());
        workspaces.items.push_back(MenuItem::plain(std::string(kDeploymentAddItemId), "Add Deployment…", enabled));
        // Without a snapshot the logout id is only the prefix.
        logout_id += epoch_revision(*snapshot);
    }
    MenuItem logout = MenuItem::plain(logout_id, "Log Out", enabled);

    std::optional<MenuItem> update;
    if (inputs.update)
        update = MenuItem::plain(std::string(kUpdateItemId), inputs.update->label, inputs.update->enabled);

    const LoginItemRow row = login_item_menu_label(inputs.login_item_status);
    MenuItem open_at_login = MenuItem::check(std::string(kOpenAtLoginItemId), row.label, row.enabled, row.checked);
    MenuItem login_settings =
        MenuItem::plain(std::string(kLoginItemSettingsItemId), "Login Item Settings…", row.settings_enabled);

    // A base without a leading submenu is returned unchanged, and every item built above is
    // discarded.
    if (base.entries.empty() || base.entries.front().kind != MenuItem::Kind::submenu) return base;
    auto& items = base.entries.front().items;
    if (!items.empty() && items.front().kind == MenuItem::Kind::predefined) {
        // A predefined first entry is replaced by a plain About item.
        items.erase(items.begin());
        items.insert(items.begin(), MenuItem::plain(std::string(kAboutItemId), "About Mireva", true));
    }
    // Positions past the end append, as a short default submenu would.
    auto insert_at = [&items](std::size_t position, MenuItem item) {
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(position, items.size())), std::move(item));
    };
    // Positions rise in step, so each item lands at its index. For a base [About, X, Y], Y ends up
    // after the last separator.
    insert_at(2, std::move(admin));
    insert_at(3, std::move(workspaces));
    insert_at(4, std::move(logout));
    insert_at(5, MenuItem::separator());
    insert_at(6, std::move(open_at_login));
    insert_at(7, std::move(login_settings));
    insert_at(8, MenuItem::separator());
    // The update item goes in last at position 1 and shifts everything after it by one: [About,
    // Update, X, Admin, …].
    if (update) insert_at(1, std::move(*update));
    return base;
}

}  // namespace mireva
