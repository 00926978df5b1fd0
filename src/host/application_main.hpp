#pragma once
// The whole process of Mireva Desktop: the run time, the host and the application handle, until exit.

#include "host/gtk_host.hpp"

namespace mireva::host {

// Runs the application with the given host options (the identifier and icon are filled in from the
// configuration) and answers the process exit status.
int run_mireva_desktop(int argc, char** argv, GtkHostOptions options = {});

}  // namespace mireva::host
