#pragma once
// Where updates come from and who may sign them. Both are settings of the build (MIREVA_UPDATE_HOST and
// MIREVA_UPDATE_PUBLIC_KEY_FILE); the release key is a public key, and a build given none keeps updates
// disabled. A test build replaces both in code with a feed and a key of its own.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace mireva {

struct UpdateSettings {
    std::string host;                       // the update feed's host name, no scheme and no port
    std::vector<std::string> trusted_keys;  // PEM Ed25519 public keys a release may be signed with
    std::chrono::milliseconds first_check{std::chrono::seconds(30)};  // after updates are enabled
    std::chrono::milliseconds interval{std::chrono::hours(6)};        // after the end of each check
    // Only a test feed sets this: the check of the installed path after the exchange fails, so the undo of
    // an install can be seen end to end.
    bool fail_after_swap = false;
    // The shell that runs the relaunch script. Only a test feed names another (one that does not exist), so
    // the desktop's restart that stands in for a script that cannot start can be seen end to end.
    std::filesystem::path relaunch_shell = "/bin/sh";
};

UpdateSettings build_update_settings();

}  // namespace mireva
