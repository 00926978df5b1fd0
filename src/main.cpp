// The process entry: builds the run time, the host and the application handle, and runs until exit.

#include <string>
#include <vector>

#include "host/gtk_host.hpp"
#include "lib/app.hpp"
#include "lib/app_config.hpp"
#include "lib/run_events.hpp"
#include "lib/setup.hpp"
#include "runtime/runtime.hpp"

int main(int argc, char** argv) {
    // The configuration exists before the application is built.
    const mireva::AppConfig& config = mireva::app_config();

    mireva::rt::Runtime runtime;
    mireva::host::GtkHostOptions options;
    options.application_id = config.identifier;
    mireva::host::GtkHost host(std::move(options));
    mireva::App app(host, runtime);

    // URLs this launch was opened with are the deep links pending at launch. A later launch hands its
    // arguments to the running instance instead.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    app.launch_deep_links = mireva::deep_link_arguments(arguments);

    const int status = host.run(argc, argv, mireva::make_host_handlers(app));
    runtime.shutdown();
    return status;
}
