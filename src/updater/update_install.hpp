#pragma once
// Replacing the installed application folder with a verified staged one: a private copy beside the
// installed folder, an atomic exchange of the two, a check of what now sits at the installed path, and
// the exchange undone when that check fails.

#include <filesystem>
#include <functional>
#include <string>

#include "kernel/result.hpp"

namespace mireva {

inline constexpr const char* kCouldNotInstall = "Could not install the update.";

struct InstallRequest {
    std::filesystem::path bundle;  // the installed folder, replaced in place
    std::filesystem::path staged;  // the verified staged folder (left untouched)
    std::string update_host;       // named in the text shown when the folder cannot be written
    // Checks a folder (the copy before the exchange, the installed path after it).
    std::function<Result<void>(const std::filesystem::path&)> verify;
};

// On success the installed path holds the new version and the copy of the old one is removed.
Result<void> install_staged_bundle(const InstallRequest& request);

// Starts `/bin/sh` to wait for `pid` to end and then run `executable`; it inherits no descriptor but
// standard input, output and error, which go to /dev/null.
Result<void> spawn_relaunch(int pid, const std::filesystem::path& executable);

}  // namespace mireva
