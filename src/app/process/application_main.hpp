#pragma once
// The whole process of Mireva Desktop: the run time, the GTK host and the application handle, until exit. The
// one place that includes both the composition root and the host, so that neither includes the other.

#include <chrono>
#include <functional>
#include <optional>

#include "host/gtk_host.hpp"
#include "net/http_client.hpp"

namespace mireva {

struct App;

// Runs the application with the given host options (the identifier and icon are filled in from the
// configuration) and answers the process exit status. Only a test build passes `test_network` (in code):
// the network settings that let the account service reach the local test service, and a shorter start-up
// watchdog delay. `test_setup` (tests only) sees the application before it starts, as a test build's
// driver does (an update feed of its own, watching the update status).
int run_mireva_desktop(int argc, char** argv, host::GtkHostOptions options = {},
                       std::optional<net::TestNetwork> test_network = std::nullopt,
                       std::optional<std::chrono::milliseconds> startup_watchdog_delay = std::nullopt,
                       std::function<void(App&)> test_setup = {});

}  // namespace mireva
