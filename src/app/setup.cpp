/*
 * Builds the running application. setup_app loads the deployments, creates the auth service, wires
 * the updater's surfaces and worker, creates the hosted-window host and the main window, and then
 * delivers the launch's deep links. make_host_handlers routes each host callback (setup, run and
 * window events, command access and dispatch, menus, URL schemes, later launches) to those
 * functions. setup_app returns at the first failure: an invalid API URL, the auth service, the
 * cache directory or the main window. Process-wide cells (UPDATE_RESTART_APP, LAUNCHER_ACTION_APP,
 * LOGIN_ITEM_APP) are pointed at the App so native callbacks can find it.
 */
#include "app/setup.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "account/auth_service.hpp"
#include "account/credentials.hpp"
#include "app/app_commands.hpp"
#include "app/hosted_window_accessories.hpp"
#include "app/run_events.hpp"
#include "commands/access_list.hpp"
#include "commands/guards.hpp"
#include "deployment_changes/deployment_actions.hpp"
#include "deployments/deployment_url.hpp"
#include "deployments/deployments.hpp"
#include "fennelwick/fennelwick_host.hpp"
#include "fennelwick/fennelwick_ids.hpp"
#include "fennelwick/hosted_windows.hpp"
#include "handle/app.hpp"
#include "kernel/text.hpp"
#include "launcher/launcher_window.hpp"
#include "menu/app_menu.hpp"
#include "menu/menu_events.hpp"
#include "mireva_native.h"
#include "platform/app_config.hpp"
#include "platform/embedded_assets.hpp"
#include "platform/log_bridge.hpp"
#include "updater/update_settings.hpp"
#include "updater/update_worker.hpp"
#include "updater/updater_state.hpp"

namespace mireva {
namespace {

std::string choose_api_base_url(App& app) {
    auto configured = app.environment(kApiUrlVariable);
    // A configured API URL that is not valid UTF-8 is ignored as if unset and the built-in origin
    // is used; the URL itself is validated later in setup_app.
    if (configured && is_valid_utf8(*configured)) return *configured;
    return std::string(kBuiltInApiOrigin);
}

WindowSpec main_window_spec() {
    WindowSpec spec;
    spec.label = kMainWindowLabel;
    spec.url = std::string(kAppIndexUrl);
    spec.title = "Mireva";
    spec.width = 480;
    spec.height = 460;
    spec.resizable = false;
    // Created hidden and unfocused, so creating it in setup_app does not show it.
    spec.visible = false;
    spec.focused = false;
    spec.file_drops = false;
    spec.clipboard_access = true;
    spec.app_menu = true;
    // allow_navigation returns false for any URL that is not a bundled app URL.
    spec.allow_navigation = [](const std::string& url) { return is_bundled_app_url_text(url); };
    return spec;
}

}  // namespace

SchemeResponse serve_app_origin(const std::string& path) {
    SchemeResponse response;
    auto asset = resolve_embedded_asset(path);
    // An unknown path answers 404 with a plain-text content type and no body set here.
    if (!asset) {
        response.status = 404;
        response.content_type = "text/plain; charset=utf-8";
        return response;
    }
    response.content_type = asset->content_type;
    // The policy header is added only for assets that carry one.
    if (asset->content_security_policy)
        response.headers.emplace_back("Content-Security-Policy", *asset->content_security_policy);
    response.body = std::move(asset->body);
    return response;
}

// The restart button of the notch and of the toasts; a refusal (nothing ready, an install running) is dropped.
static void on_install_requested() {
    if (App* app = UPDATE_RESTART_APP.get()) (void)install_update(*app);
}

// The updater's settings and the surfaces its statuses reach.
static void connect_update_surfaces(App& app) {
    UpdaterState& state = *app.updater;
    state.settings = build_update_settings();
    // A test update feed replaces the host, the trusted keys, the first check and the swap
    // failure, and the relaunch shell only when the feed supplies one.
    if (app.test_update_feed) {
        state.settings.host = app.test_update_feed->host;
        state.settings.trusted_keys = {app.test_update_feed->public_key_pem};
        state.settings.first_check = app.test_update_feed->first_check;
        state.settings.fail_after_swap = app.test_update_feed->fail_after_swap;
        if (app.test_update_feed->relaunch_shell) state.settings.relaunch_shell = *app.test_update_feed->relaunch_shell;
    }
    state.post_to_main = [&app](std::function<void()> f) { return app.host.post_to_main(std::move(f)); };
    // Statuses are emitted only while the about window exists, so no event goes to a window that
    // is not there.
    state.surfaces.emit_status = [&app](const nlohmann::ordered_json& payload) {
        if (app.host.window_exists("about")) app.host.emit("about", "desktop-update-status", payload);
    };
    state.surfaces.ready_changed = [&app](const std::optional<std::string>& version) {
        // With no ready version the notch is given null for both the version text and the restart
        // callback.
        mireva_notch_set_update(version ? version->c_str() : nullptr, version ? on_install_requested : nullptr);
        sync_update_toasts(app, version);
    };
    // The menu reads the update item from the updater whenever it builds itself (current_update_menu_item).
    state.surfaces.rebuild_menu = [&app] { apply_account_menu(app); };
    state.surfaces.relabel_menu = [&app] { relabel_update_menu_item(app); };
    // Set here as well as in install_hosted_window_accessories, so the notch's restart button
    // finds the App before any hosted window has opened.
    UPDATE_RESTART_APP.set(&app);
}

bool should_start_update_worker(const std::optional<std::string>& sandbox_variable,
                                const std::optional<std::filesystem::path>& cache_dir) {
    // The worker starts only when the sandbox variable is absent and a cache directory exists; a
    // set variable keeps it off even when a cache directory exists.
    return !sandbox_variable.has_value() && cache_dir.has_value();
}

// kQuietReadPatience applies only when the selected deployment has a non-empty workspace list; for
// example, an empty list, or no entry matching selected, gives 0 ms.
std::chrono::milliseconds first_screen_store_patience(Deployments& deployments) {
    std::lock_guard lock(deployments.mutex);
    for (const auto& entry : deployments.list) {
        if (entry.url == deployments.selected && !entry.workspaces.empty()) return kQuietReadPatience;
    }
    return std::chrono::milliseconds{0};
}

Result<void> setup_app(App& app) {
    log_to_native(0, app_config().product_name + " " + app_config().version.text() + " starting");

    std::optional<std::filesystem::path> deployments_file;
    if (auto data_dir = app.host.app_data_dir()) deployments_file = *data_dir / "deployments.json";

    auto api_base_url = validate_api_base_url(choose_api_base_url(app), false);
    // An invalid API URL ends setup before anything else is created.
    if (!api_base_url) return api_base_url.failure();

    auto deployments = load_deployments(*api_base_url, deployments_file);
    // Each deployment keeps its own account in the Secret Service.
    deployments->credential_store_for = [](const Url& url) { return credential_account_name(url); };
    const Url selected = deployments->selected;

    auto auth = new_auth_service(app.runtime, selected, credential_account_name(selected), app.test_network);
    if (!auth) return auth.failure();
    app.auth = std::move(*auth);
    if (app.quiet_read_patience) app.auth->set_quiet_read_patience(*app.quiet_read_patience);
    // Computed here because the next line moves the deployments into the App.
    const auto first_screen_patience = first_screen_store_patience(*deployments);
    app.deployments = std::move(deployments);
    // The saved account is read while the page loads rather than once it asks. A store that answers only
    // after the page was told nobody is signed in (one still being started) makes the page look again.
    app.auth->saved_record_arrived_late().subscribe(
        [&app] { app.host.emit(kMainWindowLabel, kAccountOpenEvent, nullptr); });
    // The first screen's patience is this read's alone: a read after a deployment change waits as any other.
    (void)app.auth->quiet_store_read(first_screen_patience);

    LAUNCHER_ACTION_APP.set(&app);
    // Only when set returns true is the login-item menu's initialisation posted to the main
    // thread.
    if (LOGIN_ITEM_APP.set(&app)) {
        app.host.post_to_main([&app] { init_login_item_menu(app); });
    }

    app.updater = std::make_shared<UpdaterState>();
    connect_update_surfaces(app);
    if (auto worker_cache = app.host.app_cache_dir();
        should_start_update_worker(app.environment(kSandboxVariable), worker_cache)) {
        app.runtime.spawn(update_worker(app, app.updater, *worker_cache));
    }
    // Posted after the updater exists, since the menu reads its update item from it.
    app.host.post_to_main([&app] { apply_account_menu(app); });

    auto cache_dir = app.host.app_cache_dir();
    // Unlike the update worker, which is simply skipped, the hosted-window host needs the cache
    // directory, so its absence fails setup.
    if (!cache_dir) return fail("The application cache directory could not be resolved.");
    app.fennelwick = std::make_shared<FennelwickHost>(*cache_dir / "fennelwicks-v1");
    app.fennelwick->install_accessories = [&app](const std::string& label) {
        install_hosted_window_accessories(app, label);
    };

    // URLs opened while the application runs arrive as later launches (single_instance_callback), which the
    // host delivers on this thread once setup has returned; those it was launched with go below, once each.
    if (auto created = app.host.create_window(main_window_spec()); !created) return created.failure();
    queue_launcher_window_placement(app);
    app.runtime.spawn(startup_watchdog(app));

    // A deployments file that could not be read is reported in a spawned task while setup goes on.
    if (app.deployments->file_unreadable) app.runtime.spawn(report_unreadable_deployments_file(app));
    // Last, so the main window already exists when the launch's links are dispatched.
    deliver_launch_deep_links(app);
    return success();
}

HostHandlers make_host_handlers(App& app) {
    HostHandlers handlers;
    handlers.setup = [&app] { return setup_app(app); };
    handlers.run_event = [&app](RunEvent event) { on_run_event(app, event); };
    handlers.window_event = [&app](const std::string& label, WindowEvent event, bool& prevent_close) {
        on_main_window_event(app, label, event, prevent_close);
        // Every window event reaches the main-window handler, which ignores other labels; labels
        // with the hosted prefix also reach the hosted-window handler.
        if (label.starts_with(kHostedLabelPrefix)) on_hosted_window_event(app, label, event);
    };
    handlers.admit = [](const std::string& key, const std::string& label, const std::optional<std::string>& url) {
        return check_command_access(key, label, url ? std::optional<std::string_view>(*url) : std::nullopt);
    };
    handlers.command = [&app](CommandCall& call) { return dispatch_invoke(app, call); };
    handlers.menu_event = [&app](const std::string& id) { on_menu_event(app, id); };
    handlers.menu_opening = [&app] { refresh_login_item_menu(app); };
    // Requests on this scheme are answered at once from the embedded assets.
    handlers.schemes["mireva-app"] = [](SchemeRequest request, SchemeResponder respond) {
        respond(serve_app_origin(request.path));
    };
    handlers.second_launch = [&app](std::vector<std::string> arguments) {
        single_instance_callback(app, std::move(arguments));
    };
    handlers.schemes["fennelwick"] = [&app](SchemeRequest request, SchemeResponder respond) {
        serve_fennelwick_resource(app, std::move(request), std::move(respond));
    };
    return handlers;
}

}  // namespace mireva
