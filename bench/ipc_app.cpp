// Round trips of desktop_config from the main page of Mireva Desktop itself.

#include "host/application_main.hpp"
#include "ipc_measure.hpp"

int main(int argc, char** argv) {
    mireva::host::GtkHostOptions options;
    options.page_loaded = [](mireva::host::GtkHost& host, const std::string& label, const std::string& url) {
        if (label != "main" || url.rfind("mireva-app://localhost/index.html", 0) != 0) return;
        host.evaluate_script(label, mireva::bench::round_trip_script("window.__MIREVA__.core.invoke('desktop_config')",
                                                                    mireva::bench::kSettledScreen),
                             [](mireva::Result<std::string> answer) { mireva::bench::report_round_trips(answer); });
    };
    return mireva::host::run_mireva_desktop(argc, argv, std::move(options));
}
