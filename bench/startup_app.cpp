// Mireva Desktop itself, reporting when the main window's page has loaded.

#include "host/application_main.hpp"
#include "startup_probe.hpp"

int main(int argc, char** argv) {
    mireva::host::GtkHostOptions options;
    options.page_loaded = [](const std::string& label, const std::string& url) {
        if (label == "main" && url.rfind("mireva-app://localhost/index.html", 0) == 0) mireva::bench::report_loaded_and_exit();
    };
    return mireva::host::run_mireva_desktop(argc, argv, std::move(options));
}
