#include "app/process/application_main.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run_events.hpp"
#include "app/setup.hpp"
#include "handle/app.hpp"
#include "net/http_client.hpp"
#include "platform/app_config.hpp"
#include "platform/embedded_assets.hpp"
#include "platform/gpu.hpp"
#include "platform/log_bridge.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

namespace {

// Quitting with work in flight, in this order. Tasks hold the application and the host by reference, and a
// task's frame can be owned by a transfer or a posted closure rather than by the run time, so every task
// must end while everything it refers to still exists:
//   1. No new work: the main loop has ended, so no page message or later launch arrives and every post to
//      the main thread is refused (the closures still queued were dropped, and their waiters told so); the
//      run time takes no new task from here on.
//   2. In-flight transfers end: every HTTPS client ends its requests as shut down and joins its engine
//      thread, so no engine thread posts to the run time afterwards.
//   3. The run time drains: the tasks resume with those failures and finish; a task asleep on a timer is
//      dropped with the scheduler, whose threads are joined.
//   4. The application state is destroyed (`App`), then the host, then the run time object (by scope).
// A task that still runs after the drain limit (a keyring call stuck behind an unlock prompt) cannot be
// torn down safely: the process then ends without destroying anything.
int tear_down(rt::Runtime& runtime, int status) {
    net::HttpClient::shut_down_all();
    if (!runtime.drain(std::chrono::seconds(5))) {
        log_to_native(1, "Quit with work still running after 5 s; ending without tearing it down");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    runtime.shutdown();
    return status;
}

// WebKit paints pages with Skia on a GL context whenever it can make one. Without a graphics processor that
// context is Mesa's software renderer, and painting "on the GPU" first runs every shader the page needs
// through LLVM, then rasterises on the processor all the same: the main window's first frames waited
// seconds for those compilations. There, pages are painted on the processor directly. The variable is read
// by WebKit's web processes, which inherit it; one the user set stays as it is.
void paint_on_the_processor_without_a_gpu() {
    if (!has_gpu_render_node()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace

int run_mireva_desktop(int argc, char** argv, host::GtkHostOptions options,
                       std::optional<net::TestNetwork> test_network,
                       std::optional<std::chrono::milliseconds> startup_watchdog_delay,
                       std::function<void(App&)> test_setup) {
    // The configuration exists before the application is built.
    const AppConfig& config = app_config();
    // Before any thread of ours exists: the environment is changed only while nothing else can read it.
    paint_on_the_processor_without_a_gpu();

    rt::Runtime runtime;
    options.application_id = config.identifier;
    options.default_icon_png = std::string(default_window_icon_png());
    host::GtkHost host(std::move(options));
    App app(host, runtime);
    app.test_network = std::move(test_network);
    if (startup_watchdog_delay) app.startup_watchdog_delay = *startup_watchdog_delay;
    if (test_setup) test_setup(app);

    // URLs this launch was opened with are the deep links pending at launch. A later launch hands its
    // arguments to the running instance instead.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    app.launch_deep_links = deep_link_arguments(arguments);

    const int status = host.run(argc, argv, make_host_handlers(app));
    return tear_down(runtime, status);
}

}  // namespace mireva
