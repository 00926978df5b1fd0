// Runs the GUI test suite inside the host's event loop: the setup hook runs the tests, then quits.

#include <string>

#include <gtest/gtest.h>

#include "gui/gui_harness.hpp"
#include "gui/suite_main.hpp"

namespace {

// The suite inside the host's event loop; its exit status.
int run_suite(char* program) {
    mireva::host::GtkHostOptions options;
    options.application_id = "com.halvoranlabs.mireva.desktop.guitest";
    options.single_instance = false;
    // The microphone tests ask WebKit's stand-in devices; nothing here records from a real one.
    options.mock_capture_devices = true;
    mireva::host::GtkHost host(options);
    auto& world = mireva::test::gui();
    world.host = &host;

    int status = 1;
    mireva::HostHandlers handlers;
    handlers.setup = [&]() -> mireva::Result<void> {
        status = RUN_ALL_TESTS();
        host.quit();
        return mireva::success();
    };
    handlers.schemes["mireva-app"] = [&](mireva::SchemeRequest request, mireva::SchemeResponder respond) {
        auto it = world.pages.find(request.path);
        if (it != world.pages.end()) return respond(it->second);
        mireva::SchemeResponse missing;
        missing.status = 404;
        missing.content_type = "text/plain";
        respond(std::move(missing));
    };
    handlers.admit = [&](const std::string& key, const std::string& label, const std::optional<std::string>& url) {
        if (world.admit) return world.admit(key, label, url);
        return mireva::Result<void>(mireva::fail("Command " + key + " not allowed by ACL"));
    };
    handlers.command = [&](mireva::CommandCall& call) {
        if (!world.command) return false;
        world.command(std::move(call));
        return true;
    };
    handlers.schemes["fennelwick"] = [&](mireva::SchemeRequest request, mireva::SchemeResponder respond) {
        if (world.fennelwick) {
            world.fennelwick(std::move(request), std::move(respond));
            return;
        }
        mireva::SchemeResponse missing;
        missing.status = 404;
        respond(std::move(missing));
    };
    handlers.window_event = [&](const std::string& label, mireva::WindowEvent event, bool& prevent) {
        world.window_events.emplace_back(label, event);
        prevent = world.prevent_close;
    };
    handlers.menu_event = [&](const std::string& id) { world.menu_events.push_back(id); };
    handlers.menu_opening = [&] {
        if (world.menu_opening) world.menu_opening();
    };
    // Only the first argument (the program) goes to GTK; gtest has consumed its own flags.
    char* program_only[] = {program, nullptr};
    const int run_status = host.run(1, program_only, std::move(handlers));
    return run_status != 0 ? run_status : status;
}

}  // namespace

int main(int argc, char** argv) { return mireva::test::run_gui_suite(argc, argv, run_suite); }
