// The URL scheme on the desktop: the install step registers the application as the handler of its
// scheme, and a URL opened with xdg-open starts it with that URL, which a running instance takes over.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/app_process.hpp"
#include "e2e/x11_probe.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;

TEST(DeepLink, XdgOpenHandsAUrlOfTheSchemeToTheRunningInstance) {
    PrivateHome home;
    PrivateBus bus(home.root / "logs");
    X11Probe probe;
    ASSERT_TRUE(probe.connected());
    Environment environment = home.environment();
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();

    // The registered handler is a wrapper that notes its arguments and then is the application.
    const auto calls = home.root / "handler-calls.txt";
    const auto wrapper = home.root / "mireva-handler";
    {
        std::ofstream out(wrapper);
        out << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << calls.string() << "'\nexec '" << MIREVA_DESKTOP_BINARY
            << "' \"$@\"\n";
    }
    ::chmod(wrapper.c_str(), 0755);
    ChildProcess install(MIREVA_SOURCE_DIR "/scripts/install-desktop-entry.sh", {wrapper.string()}, environment,
                         home.root / "logs", "install");
    ASSERT_EQ(install.wait(30s), 0) << install.errors();

    ChildProcess app(MIREVA_DESKTOP_BINARY, {}, environment, home.root / "logs", "app");
    ASSERT_TRUE(app.wait_for_error_text("Mireva 0.1.2 starting", 20s) ||
                std::filesystem::exists("/run/systemd/journal/socket"));

    const std::string link = "com.halvoranlabs.mireva.desktop://connect?url=https%3A%2F%2Fa.example%2F&name=$(id)";
    ChildProcess open("xdg-open", {link}, environment, home.root / "logs", "xdg-open");
    ASSERT_EQ(open.wait(30s), 0) << open.errors();

    // The handler got the URL as one argument, unchanged; it started the application, which handed the URL
    // to the running instance and ended without a window of its own.
    std::string noted;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        noted = read_text_file(calls);
        if (!noted.empty()) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(noted, link + "\n");
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(app.running());
    std::size_t main_windows = 0;
    for (const auto& window : probe.windows_of(app.pid())) main_windows += window.title == "Mireva" ? 1 : 0;
    EXPECT_EQ(main_windows, 1u);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(15s), 0);
}

}  // namespace
}  // namespace mireva::e2e
