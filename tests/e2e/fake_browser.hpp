#pragma once
// The stand-in system browser of the account end-to-end tests: an xdg-open that asks the test service's
// authorization endpoint for its redirect and opens that with the application, which hands it to the
// running instance as a deep link.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace mireva::e2e {

// Writes <bin>/xdg-open; put `bin` first on PATH.
inline void write_fake_browser(const std::filesystem::path& bin, const std::string& ca_file, std::uint16_t port,
                               const std::string& application) {
    std::filesystem::create_directories(bin);
    const auto script = bin / "xdg-open";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "location=$(curl -sS --cacert '" << ca_file << "' --resolve 'api.test:" << port
        << ":127.0.0.1' -o /dev/null -w '%header{location}' \"$1\") || exit 1\n"
        << "exec '" << application << "' \"$location\"\n";
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

}  // namespace mireva::e2e
