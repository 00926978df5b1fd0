// Runs the application's own start-up and handlers on the real host, then the test suite inside its event
// loop: the embedded pages, the access check, the dispatcher and the guards as a user's copy runs them.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "gui/gui_harness.hpp"
#include "gui/suite_main.hpp"
#include "handle/app.hpp"
#include "support/session_folder.hpp"

namespace {

// The suite inside the host's event loop; its exit status.
int run_suite(char* program) {
    const std::filesystem::path folder = mireva::test::make_session_folder("mireva-app-gui");
    mireva::host::GtkHostOptions options;
    options.application_id = "com.halvoranlabs.mireva.desktop.appguitest";
    options.single_instance = false;
    options.data_dir = folder / "data";
    options.cache_dir = folder / "cache";
    mireva::host::GtkHost host(options);
    mireva::rt::Runtime runtime(2, 1);
    mireva::App app(host, runtime, [](const char*) { return std::optional<std::string>(); });
    auto& world = mireva::test::gui();
    world.host = &host;
    world.app = &app;

    int status = 1;
    mireva::HostHandlers handlers = mireva::make_host_handlers(app);
    auto setup = handlers.setup;
    handlers.setup = [&, setup]() -> mireva::Result<void> {
        if (auto started = setup(); !started) return started;
        status = RUN_ALL_TESTS();
        host.quit();
        return mireva::success();
    };
    char* program_only[] = {program, nullptr};
    const int run_status = host.run(1, program_only, std::move(handlers));
    runtime.shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return run_status != 0 ? run_status : status;
}

}  // namespace

int main(int argc, char** argv) { return mireva::test::run_gui_suite(argc, argv, run_suite); }
