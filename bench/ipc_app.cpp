// Round trips of desktop_config from the main page of Mireva Desktop itself.
//
// With the argument "refused", the page instead posts "{}" straight to the host's message handler, which refuses
// it before reading any command (it carries no frame token). That round trip is the application's window with
// none of the command path: what it costs over the bare program's is the application around the path, and
// what desktop_config costs over it is the path itself.

#include <string_view>

#include "app/process/application_main.hpp"
#include "ipc_measure.hpp"

int main(int argc, char** argv) {
    const bool refused = argc > 1 && std::string_view(argv[1]) == "refused";
    if (refused) --argc;  // the application reads its own arguments; this one is the benchmark's
    const char* call = refused ? "window.webkit.messageHandlers.mireva.postMessage('{}')"
                               : "window.__MIREVA__.core.invoke('desktop_config')";
    mireva::host::GtkHostOptions options;
    options.page_loaded = [call](mireva::host::GtkHost& host, const std::string& label, const std::string& url) {
        if (label != "main" || url.rfind("mireva-app://localhost/index.html", 0) != 0) return;
        host.evaluate_script(label, mireva::bench::round_trip_script(call, mireva::bench::kSettledScreen),
                             [](mireva::Result<std::string> answer) { mireva::bench::report_round_trips(answer); });
    };
    return mireva::run_mireva_desktop(argc, argv, std::move(options));
}
