#pragma once
// The stand-in system browser of the account end-to-end tests: an xdg-open that asks the test service's
// authorization endpoint for its redirect and opens that with the application, which hands it to the
// running instance as a deep link.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace mireva::e2e {

// Writes <bin>/xdg-open; put `bin` first on PATH. Each host name it may be sent to is given with the local port
// of its service. The application starts it with no output of its own, so it writes what it did to
// fake_browser_log(bin), for a test's failure message (and for a test that checks what it was asked to open).
inline void write_fake_browser(const std::filesystem::path& bin, const std::string& ca_file,
                               const std::vector<std::pair<std::string, std::uint16_t>>& hosts,
                               const std::string& application) {
    std::filesystem::create_directories(bin);
    const auto script = bin / "xdg-open";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "exec 2>>'" << (bin / "browser.log").string() << "'\nset -x\n"
        << "location=$(curl -sS --cacert '" << ca_file << "'";
    for (const auto& [host, port] : hosts) out << " --resolve '" << host << ":" << port << ":127.0.0.1'";
    out << " -o /dev/null -w '%header{location}' \"$1\") || exit 1\n"
        << "exec '" << application << "' \"$location\"\n";
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

// The browser of the one service the tests mostly use, reached as api.test.
inline void write_fake_browser(const std::filesystem::path& bin, const std::string& ca_file, std::uint16_t port,
                               const std::string& application) {
    write_fake_browser(bin, ca_file, {{"api.test", port}}, application);
}

inline std::string fake_browser_log(const std::filesystem::path& bin) {
    std::ifstream in(bin / "browser.log");
    return "stand-in browser:\n" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mireva::e2e
