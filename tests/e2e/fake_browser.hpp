#pragma once
// The stand-in system browser of the account end-to-end tests: an xdg-open that asks the test service's
// authorization endpoint for its redirect and opens that with the application, which hands it to the
// running instance as a deep link.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace mireva::e2e {

// Writes <bin>/xdg-open; put `bin` first on PATH. The application starts it with no output of its own, so it
// writes what it did to fake_browser_log(bin), for a test's failure message.
inline void write_fake_browser(const std::filesystem::path& bin, const std::string& ca_file, std::uint16_t port,
                               const std::string& application) {
    std::filesystem::create_directories(bin);
    const auto script = bin / "xdg-open";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "exec 2>>'" << (bin / "browser.log").string() << "'\nset -x\n"
        << "location=$(curl -sS --cacert '" << ca_file << "' --resolve 'api.test:" << port
        << ":127.0.0.1' -o /dev/null -w '%header{location}' \"$1\") || exit 1\n"
        << "exec '" << application << "' \"$location\"\n";
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

inline std::string fake_browser_log(const std::filesystem::path& bin) {
    std::ifstream in(bin / "browser.log");
    return "stand-in browser:\n" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mireva::e2e
