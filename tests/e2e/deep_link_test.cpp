// The URL scheme on the desktop: the install step registers the application as the handler of its
// scheme, and a URL opened with xdg-open starts it with that URL, which a running instance takes over.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/app_process.hpp"
#include "e2e/x11_probe.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;

TEST(DeepLink, XdgOpenHandsAUrlOfTheSchemeToTheRunningInstance) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs a session of its own (with-session.sh)";
    PrivateHome home;
    X11Probe probe;
    ASSERT_TRUE(probe.connected());
    Environment environment = home.environment();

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
    ASSERT_TRUE(install.ends_with(0, 30s));

    // The running instance: the test build, whose driver asks auth_status until it answers something other
    // than "signed out", and which reports what its main page shows.
    ChildProcess app(MIREVA_DESKTOP_E2E_BINARY, {"--step=poll auth_status", "--watch-page"}, environment,
                     home.root / "logs", "app");
    ASSERT_TRUE(wait_for_log_line(app, "Mireva 0.1.2 starting", 20s)) << app.errors();

    // A sign-in link with a shell command in it: nothing on the way may run it.
    const std::string link = "com.halvoranlabs.mireva.desktop://oauth/callback?code=$(id)&state=`id`";
    ChildProcess open("xdg-open", {link}, environment, home.root / "logs", "xdg-open");
    ASSERT_TRUE(open.ends_with(0, 30s));

    // The running instance took the link: with no sign-in started it reports so through the next auth_status.
    EXPECT_TRUE(wait_for_unexpected_link_report(app, 150s)) << "the running instance never reported the link:\n"
                                                            << app.output() << app.errors();
    EXPECT_TRUE(end_instance(app));

    // The handler got the URL as one argument, unchanged (the second launch it started has handed over and
    // ended by now: the running instance could only report the link after receiving it).
    EXPECT_EQ(read_text_file(calls), link + "\n");
}

}  // namespace
}  // namespace mireva::e2e
