#include "app/run_events.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "account/sign_in_callback.hpp"
#include "deployment_changes/connect_links.hpp"
#include "fennelwick/hosted_windows.hpp"
#include "handle/app.hpp"
#include "launcher/launcher_window.hpp"
#include "launcher/native_launcher.hpp"
#include "mireva_native.h"

namespace mireva {

void on_run_event(App& app, RunEvent event) {
    switch (event) {
        case RunEvent::exit:
            hide_native_launcher(app);
            // The windows go with the application, and so does what only they can end: a mini-app's wait for
            // its guest and a launch presentation's completion. Ended now, the tasks waiting on them finish
            // and the run time drains at once instead of giving up on them after 5 s.
            revoke_all_hosted_windows(app, std::numeric_limits<std::uint64_t>::max());
            break;
        case RunEvent::reopen: on_reopen(app); break;
    }
}

void on_reopen(App& app) {
    if (is_native_launcher_active(app)) {
        app.host.post_to_main([&app] { show_native_launcher_if_active(app); });
        return;
    }
    app.host.emit(kMainWindowLabel, kAccountOpenEvent, nullptr);
}

void show_native_launcher_if_active(App& app) {
    // The snapshot or the epoch may have changed since this was posted.
    if (is_native_launcher_active(app)) mireva_notch_show();
}

void deliver_launch_deep_links(App& app) {
    auto links = std::exchange(app.launch_deep_links, {});
    // The same path as a later launch's URLs, so a link is judged the same whichever launch brought it.
    if (!links.empty()) on_deep_link_event(app, nlohmann::json(links));
}

void single_instance_callback(App& app, std::vector<std::string> arguments) {
    auto links = deep_link_arguments(arguments);
    if (links.empty()) {
        on_reopen(app);
        return;
    }
    on_deep_link_event(app, nlohmann::json(links));
}

void on_main_window_event(App& app, const std::string& label, WindowEvent event, bool& prevent_close) {
    if (label != kMainWindowLabel) return;
    switch (event) {
        case WindowEvent::close_requested:
            // The main window is never destroyed: closing it hides it and the application keeps running.
            prevent_close = true;
            queue_shell_window_reset(app, std::nullopt);
            (void)app.host.hide_window(kMainWindowLabel);
            break;
        case WindowEvent::scale_factor_changed: queue_launcher_window_placement(app); break;
        case WindowEvent::destroyed: break;  // only at quit: closing the main window hides it
    }
}

void on_deep_link_event(App& app, const nlohmann::json& payload) {
    auto urls = deep_link_payload_urls(payload);
    if (!urls) return;
    for (const auto& url : *urls) dispatch_deep_link(app, url);
}

void dispatch_deep_link(App& app, const std::string& url_text) {
    switch (route_deep_link(url_text)) {
        case DeepLinkRoute::connect_link: app.runtime.spawn(run_connect_link(app, url_text)); break;
        case DeepLinkRoute::sign_in_callback: app.runtime.spawn(handle_sign_in_callback(app, url_text)); break;
    }
}

}  // namespace mireva
