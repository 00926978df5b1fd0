// The process entry.

#include "host/application_main.hpp"

int main(int argc, char** argv) { return mireva::host::run_mireva_desktop(argc, argv); }
