#pragma once
// The application menu built from its inputs alone: no application, no lock, no native call, so every
// combination of snapshot, deployments, update status and login-item status can be checked as data.
//
// Item ids begin with "mireva-"; those that act for an account carry the snapshot's session epoch E and
// revision R in decimal, a deployment key K (short_sha256_hex of the deployment's URL text) and a workspace id
// W, joined by ':'. Labels made from data have every '&' doubled.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deployments/deployments.hpp"
#include "menu/account_menu_state.hpp"
#include "platform/menu_bar.hpp"

namespace mireva {

inline constexpr std::string_view kAboutItemId = "mireva-about";
inline constexpr std::string_view kUpdateItemId = "mireva-update";
inline constexpr std::string_view kAdminItemId = "mireva-admin";
inline constexpr std::string_view kWorkspacesItemId = "mireva-workspaces";
inline constexpr std::string_view kWorkspaceItemPrefix = "mireva-workspace:";
inline constexpr std::string_view kDeploymentMenuPrefix = "mireva-deployment-menu:";
inline constexpr std::string_view kDeploymentWorkspacePrefix = "mireva-deployment-workspace:";
inline constexpr std::string_view kDeploymentSignInPrefix = "mireva-deployment:";
inline constexpr std::string_view kDeploymentRemovePrefix = "mireva-deployment-remove:";
inline constexpr std::string_view kDeploymentAddItemId = "mireva-deployment-add";
inline constexpr std::string_view kLogoutItemPrefix = "mireva-logout:";
inline constexpr std::string_view kOpenAtLoginItemId = "mireva-open-at-login";
inline constexpr std::string_view kLoginItemSettingsItemId = "mireva-login-item-settings";

// The open-at-login row for a packed login-item status (bits 0-7 the status, bit 8 "can be enabled").
struct LoginItemRow {
    std::string label;
    bool checked = false;
    bool enabled = false;
    bool settings_enabled = false;
    friend bool operator==(const LoginItemRow&, const LoginItemRow&) = default;
};
LoginItemRow login_item_menu_label(std::uint32_t status_code);

// Every '&' doubled.
std::string escape_menu_label(std::string_view text);

// The deployment's name alone when it equals the host text of its URL, else "name (host)"; not escaped.
std::string deployment_menu_label(const DeploymentEntry& deployment);

struct AppMenuInputs {
    std::optional<AccountMenuSnapshot> snapshot;
    // None when the deployment list or the account service could not be read.
    std::optional<std::vector<DeploymentEntry>> deployments;
    std::string built_in_url_text;
    std::string api_url_text;
    std::optional<UpdateMenuEntry> update;
    std::uint32_t login_item_status = 5;
};

// The whole menu bar: the base menu bar (the default one unless a test gives another) with the account
// section placed in its first submenu. A base whose first entry is not a submenu comes back unchanged.
MenuBar build_app_menu_bar(const AppMenuInputs& inputs, MenuBar base = default_menu_bar());

}  // namespace mireva
