/*
 * Routes each application-menu click by its id. Exact ids open the admin page or the About window,
 * or act on the update item and the login-item rows. The "mireva-deployment" family goes through
 * take_deployment_click, and every other id goes through take_account_click. Accepted results from
 * those two are announced on the App's MenuEvents signals.
 */
#include "menu/menu_events.hpp"

#include "account/auth_service.hpp"
#include "commands/guards.hpp"
#include "handle/app.hpp"
#include "menu/app_menu.hpp"
#include "menu/app_menu_model.hpp"
#include "platform/app_config.hpp"
#include "platform/system_browser.hpp"
#include "updater/update_worker.hpp"
#include "updater/updater_state.hpp"

namespace mireva {
namespace {

void on_update_item(App& app) {
    // Nothing happens without an updater or while updates are turned off.
    if (!app.updater || !app.updater->updates_enabled.load()) return;
    using UpdateState = UpdateStatus::State;
    switch (read_update_status(*app.updater).state) {
        case UpdateState::idle:
        case UpdateState::up_to_date:
        // From a resting or failed state a click starts a new check, a ready update is installed,
        // and a click is ignored while a check, download or install is under way.
        case UpdateState::failed: app.runtime.spawn(run_update_check(app, true)); break;
        case UpdateState::ready: (void)install_update(app); break;
        case UpdateState::checking:
        case UpdateState::downloading:
        case UpdateState::installing: break;
    }
}

}  // namespace

void on_menu_event(App& app, const std::string& id) {
    if (id == kAdminItemId) {
        open_admin_page(app);
    } else if (id == kAboutItemId) {
        show_about_window(app);
    } else if (id == kUpdateItemId) {
        on_update_item(app);
    } else if (id == kOpenAtLoginItemId || id == kLoginItemSettingsItemId) {
        // The login-item work is posted to run later on the main thread, not inside this call; app
        // is captured by reference.
        const bool settings = id == kLoginItemSettingsItemId;
        (void)app.host.post_to_main([&app, settings] { on_login_item_menu(app, settings); });
    } else if (id.starts_with("mireva-deployment")) {
        if (auto change = take_deployment_click(app, id)) app.menu_events.deployment_change_asked.announce(*change);
    } else if (auto event = take_account_click(app, id)) {
        app.menu_events.account_item_chosen.announce(*event);
    }
}

void open_admin_page(App& app) {
    if (!app.auth) return;
    const Url base = current_api_base_url(*app.auth);
    // The path is resolved against the current API base URL, so it lands on the API origin.
    auto admin = Url::parse("/fennelwick", &base);
    Result<void> opened = admin ? open_in_browser(admin->href()) : fail("The admin page address is invalid");
    // Both a failed parse and a failed browser launch end here, and the emit result is ignored.
    if (!opened) {
        (void)emit_account_menu_event(app, std::string(kMainWindowLabel),
                                      AccountMenuEvent{"admin-error", app.auth->session_epoch(), std::nullopt});
    }
}

WindowSpec about_window_spec() {
    WindowSpec spec;
    spec.label = std::string(kAboutWindowLabel);
    spec.url = std::string(kAppIndexUrl) + "?view=about";
    spec.title = "About Mireva";
    spec.width = 300;
    spec.height = 340;
    spec.resizable = false;
    spec.visible = true;
    spec.focused = true;
    spec.app_menu = true;
    // Only bundled app URLs may load in the window.
    spec.allow_navigation = [](const std::string& url) { return is_bundled_app_url_text(url); };
    return spec;
}

void show_about_window(App& app) {
    const std::string label(kAboutWindowLabel);
    // An existing About window is shown again instead of a second one being created.
    if (app.host.window_exists(label)) {
        (void)app.host.show_window(label);
        return;
    }
    (void)app.host.create_window(about_window_spec());
}

}  // namespace mireva
