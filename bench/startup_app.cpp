// Mireva Desktop itself, reporting when the main window's page has loaded, or with --painted when the
// window, shown at once, has painted the page's signed-out screen (its "Sign in with Mireva" button).

#include <cstring>
#include <vector>

#include "app/process/application_main.hpp"
#include "startup_probe.hpp"

int main(int argc, char** argv) {
    bool painted = false;
    std::vector<char*> passed{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--painted") == 0)
            painted = true;
        else
            passed.push_back(argv[i]);
    }
    passed.push_back(nullptr);
    mireva::host::GtkHostOptions options;
    options.page_loaded = [painted](mireva::host::GtkHost& host, const std::string& label, const std::string& url) {
        if (label != "main" || url.rfind("mireva-app://localhost/index.html", 0) != 0) return;
        if (!painted) mireva::bench::report_loaded_and_exit();
        // The application shows its main window once a launch presentation asks for it; the benchmark asks
        // at once, so that the figure is the page's own work.
        host.show_window("main");
        host.evaluate_script("main", mireva::bench::painted_script(mireva::bench::kSignInScreen),
                             [](mireva::Result<std::string>) { mireva::bench::report_loaded_and_exit(); });
    };
    return mireva::run_mireva_desktop(static_cast<int>(passed.size()) - 1, passed.data(), std::move(options));
}
