// The process entry.

#include "app/process/application_main.hpp"

int main(int argc, char** argv) { return mireva::run_mireva_desktop(argc, argv); }
