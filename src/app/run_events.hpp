#pragma once
// How the running application answers the outside world: the exit event, reopening, a later launch of
// the application, the main window's close button and scale changes, and URLs opened through the
// application's URL scheme.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/deep_link_routes.hpp"
#include "platform/host.hpp"

namespace mireva {

struct App;

inline constexpr const char* kAccountOpenEvent = "desktop-account-open";

void on_run_event(App& app, RunEvent event);
// Brings the native launcher panel forward when it is live, otherwise tells the main page. Any thread.
void on_reopen(App& app);
// Main thread.
void show_native_launcher_if_active(App& app);

// A later launch of the application. On this platform an opened URL arrives as an argument of a new launch:
// URL arguments are delivered as opened URLs, in order; a launch without them is a reopen.
void single_instance_callback(App& app, std::vector<std::string> arguments);
// The URLs this launch was opened with (`App::launch_deep_links`), delivered once, as opened URLs exactly
// like those of a later launch. Setup calls it once the main window exists.
void deliver_launch_deep_links(App& app);

void on_main_window_event(App& app, const std::string& label, WindowEvent event, bool& prevent_close);

// The opened-URL event: a JSON array of URL texts. Anything else, or any element that is not a URL,
// dispatches nothing.
void on_deep_link_event(App& app, const nlohmann::json& payload);

// Starts the connect flow for a connect link and the sign-in callback for everything else; never waits.
void dispatch_deep_link(App& app, const std::string& url_text);

}  // namespace mireva
