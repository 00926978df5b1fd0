/*
 * Builds the application menu from the stored account snapshot plus the deployments, the updater
 * entry and the login-item status, installs it whole, and edits the login-item and update items in
 * place. The snapshot is copied out under the account-menu mutex before building, so building
 * never holds that lock. `rebuild_app_menu_now` discards a snapshot from another session epoch,
 * while `apply_account_menu` uses whatever is stored.
 */
#include "menu/app_menu.hpp"

#include <mutex>

#include "account/auth_service.hpp"
#include "deployments/deployments.hpp"
#include "handle/app.hpp"
#include "menu/app_menu_model.hpp"
#include "mireva_native.h"

namespace mireva {
namespace {

void install_from(App& app, const std::optional<AccountMenuSnapshot>& snapshot) {
    app.host.set_app_menu(build_app_menu(app, snapshot));
}

// The login item's change callback; it is ignored when no application is registered.
extern "C" void on_login_item_changed(void) {
    if (App* app = LOGIN_ITEM_APP.get()) refresh_login_item_menu(*app);
}

}  // namespace

MenuBar build_app_menu(App& app, const std::optional<AccountMenuSnapshot>& snapshot) {
    AppMenuInputs inputs;
    inputs.snapshot = snapshot;
    // Deployment data is read only with a snapshot and both services present, all under the
    // deployments mutex.
    if (snapshot && app.deployments && app.auth) {
        std::lock_guard lock(app.deployments->mutex);
        inputs.deployments = app.deployments->list;
        inputs.built_in_url_text = app.deployments->built_in_url.href();
        inputs.api_url_text = current_api_base_url(*app.auth).href();
    }
    // An unset provider means the menu gets no update item.
    if (app.account_menu.update_entry) inputs.update = app.account_menu.update_entry();
    inputs.login_item_status = mireva_login_item_status();
    return build_app_menu_bar(inputs);
}

void apply_account_menu(App& app) {
    std::optional<AccountMenuSnapshot> snapshot;
    {
        std::lock_guard lock(app.account_menu.mutex);
        snapshot = app.account_menu.snapshot;
    }
    install_from(app, snapshot);
}

void rebuild_app_menu_now(App& app) {
    std::optional<AccountMenuSnapshot> snapshot;
    {
        std::lock_guard lock(app.account_menu.mutex);
        snapshot = app.account_menu.snapshot;
    }
    // Only the local copy is cleared; the stored snapshot stays for a later session check.
    if (snapshot && (!app.auth || snapshot->session_epoch != app.auth->session_epoch())) snapshot.reset();
    install_from(app, snapshot);
}

void refresh_app_menu(App& app) {
    // `app` is captured by reference, so it has to outlive the posted step.
    app.host.post_to_main([&app] { rebuild_app_menu_now(app); });
}

void disable_account_menu(App& app, std::uint64_t session_epoch) {
    app.host.post_to_main([&app, session_epoch] {
        {
            std::lock_guard lock(app.account_menu.mutex);
            auto& snapshot = app.account_menu.snapshot;
            if (snapshot) {
                // A snapshot already pushed for another epoch wins; the step returns without
                // rebuilding.
                if (snapshot->session_epoch != session_epoch) return;
                // The stored flag is cleared so a later `apply_account_menu` builds the section
                // disabled; the rebuild here uses no snapshot at all.
                snapshot->enabled = false;
            }
        }
        install_from(app, std::nullopt);
    });
}

void relabel_update_menu_item(App& app) {
    const std::optional<UpdateMenuEntry> entry =
        app.account_menu.update_entry ? app.account_menu.update_entry() : std::nullopt;
    const std::string id(kUpdateItemId);
    if (entry) {
        // When the in-place change fails, for example because the item is missing, control falls
        // through to a full rebuild.
        if (app.host.change_app_menu_item(id, MenuItem::Kind::item, MenuItemChange{entry->label, entry->enabled, {}}))
            return;
    } else {
        const std::optional<MenuBar> installed = app.host.app_menu();
        // With no entry, a rebuild is needed only to remove an item still installed.
        if (!installed || !find_menu_item(installed->entries, id)) return;
    }
    apply_account_menu(app);
}

void init_login_item_menu(App& app) {
    // The callback is registered before the first refresh so no status change between the two is
    // missed.
    mireva_login_item_initialize(on_login_item_changed);
    refresh_login_item_menu(app);
}

void refresh_login_item_menu(App& app) {
    const LoginItemRow row = login_item_menu_label(mireva_login_item_status());
    app.host.change_app_menu_item(std::string(kOpenAtLoginItemId), MenuItem::Kind::check,
                                  MenuItemChange{row.label, row.enabled, row.checked});
    app.host.change_app_menu_item(std::string(kLoginItemSettingsItemId), MenuItem::Kind::item,
                                  MenuItemChange{std::nullopt, row.settings_enabled, std::nullopt});
}

void on_login_item_menu(App& app, bool settings) {
    if (settings) {
        mireva_login_item_open_settings();
    } else {
        const LoginItemRow row = login_item_menu_label(mireva_login_item_status());
        // Switching is possible only while the row is enabled, and it flips the checked state.
        if (row.enabled) mireva_login_item_set_enabled(!row.checked);
    }
    refresh_login_item_menu(app);
}

}  // namespace mireva
