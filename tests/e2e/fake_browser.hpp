#pragma once
// The stand-in system browser of the account end-to-end tests: an xdg-open that asks the test service's
// authorization endpoint for its redirect and opens that with the application, which hands it to the
// running instance as a deep link.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mireva::e2e {

// Writes <bin>/xdg-open; put `bin` first on PATH. Each host name it may be sent to is given with the local port
// of its service; `application_options` go before the redirect on the application's command line (a planted
// fault of the test build). The application starts it with no output of its own, so it writes what it did, and
// the standard error of the copies of the application it starts, to fake_browser_log(bin), for a test's failure
// message (and for a test that checks what it was asked to open).
void write_fake_browser(const std::filesystem::path& bin, const std::string& ca_file,
                        const std::vector<std::pair<std::string, std::uint16_t>>& hosts, const std::string& application,
                        const std::vector<std::string>& application_options = {});

// The browser of the one service the tests mostly use, reached as api.test.
void write_fake_browser(const std::filesystem::path& bin, const std::string& ca_file, std::uint16_t port,
                        const std::string& application);

std::string fake_browser_log(const std::filesystem::path& bin);

// Waits until every copy of the application the stand-in browser in `bin` started has ended: each must have handed
// its link over and ended by itself, with status 0, within 30 s. A copy that did not fails the test with what the
// copies printed (one still running is ended then, and how it ended said too). Otherwise what the sanitizers reported
// in their standard error fails the test, as a child process of the test's own would (ChildProcess).
void expect_browser_copies_ended(const std::filesystem::path& bin);

}  // namespace mireva::e2e
