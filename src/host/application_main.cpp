#include "host/application_main.hpp"

#include <string>
#include <vector>

#include "app/app.hpp"
#include "platform/app_config.hpp"
#include "platform/embedded_assets.hpp"
#include "app/run_events.hpp"
#include "app/setup.hpp"
#include "runtime/runtime.hpp"

namespace mireva::host {

int run_mireva_desktop(int argc, char** argv, GtkHostOptions options, std::optional<net::TestNetwork> test_network,
                       std::optional<std::chrono::milliseconds> startup_watchdog_delay,
                       std::function<void(App&)> test_setup) {
    // The configuration exists before the application is built.
    const AppConfig& config = app_config();

    rt::Runtime runtime;
    options.application_id = config.identifier;
    options.default_icon_png = std::string(default_window_icon_png());
    GtkHost host(std::move(options));
    App app(host, runtime);
    app.test_network = std::move(test_network);
    if (startup_watchdog_delay) app.startup_watchdog_delay = *startup_watchdog_delay;
    if (test_setup) test_setup(app);

    // URLs this launch was opened with are the deep links pending at launch. A later launch hands its
    // arguments to the running instance instead.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    app.launch_deep_links = deep_link_arguments(arguments);

    const int status = host.run(argc, argv, make_host_handlers(app));
    // Tasks hold the application by reference: they end before it does.
    runtime.shutdown();
    return status;
}

}  // namespace mireva::host
