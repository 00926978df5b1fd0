// The real executable: start-up, the hidden main window and the watchdog, start-up failures, a later launch
// handing over to the running instance, closing the main window and ending on SIGTERM. Each test runs in a
// desktop session of its own (its own bus, so instances of different tests never meet).

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/app_process.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/signed_in_app.hpp"
#include "e2e/x11_probe.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;

class AppStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(probe.connected()) << "no X display";
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs a session of its own (with-session.sh)";
    }

    std::unique_ptr<ChildProcess> start(const char* program, const std::vector<std::string>& arguments,
                                        const Environment& extra = {}, const std::string& name = "app") {
        Environment environment = home.environment();
        for (const auto& [key, value] : extra) environment[key] = value;
        return std::make_unique<ChildProcess>(program, arguments, environment, home.root / "logs", name);
    }

    PrivateHome home;
    X11Probe probe;
};

TEST_F(AppStartTest, StartsHiddenAndTheWatchdogShowsTheMainWindowWithItsPage) {
    // The test build, with the watchdog's delay shortened from 20 s to 5 s.
    auto app = start(MIREVA_DESKTOP_E2E_BINARY, {"--test-watchdog-ms=5000"});
    ASSERT_TRUE(wait_for_log_line(*app, "Mireva 0.1.2 starting", 20s)) << app->errors();

    // The window exists, hidden, before the watchdog's delay has passed: setup creates it before it starts
    // the watchdog, and its page can only show it once it has loaded.
    std::optional<X11Window> main;
    ASSERT_TRUE(eventually([&] { return (main = probe.window_titled(app->pid(), "Mireva")).has_value(); }, 20s));
    EXPECT_FALSE(main->mapped) << "shown before the watchdog ran";

    main = wait_for_mapped_window(probe, *app, "Mireva", 30s);
    ASSERT_TRUE(main) << app->errors();
    // The page keeps its 480 × 460; the window around it also holds the header bar with the application
    // menu (and, without a compositor, GTK's solid border).
    EXPECT_GE(main->width, 480);
    EXPECT_GT(main->height, 460);
    // Whichever comes first shows it: the signed-out page presenting its account layout, or the watchdog when
    // the page has not done so in time (the page may still present its layout afterwards). The watchdog never
    // shows a window the page already presented.
    const std::string by_page = "Opening the Account window";
    const std::string by_watchdog = "Nothing was shown after launch; showing the main window";
    ASSERT_TRUE(eventually(
        [&] {
            const auto log = log_of(*app);
            return log.find(by_page) != std::string::npos || log.find(by_watchdog) != std::string::npos;
        },
        10s))
        << app->errors();
    const auto log = log_of(*app);
    const auto page_at = log.find(by_page);
    const auto watchdog_at = log.find(by_watchdog);
    if (page_at != std::string::npos && watchdog_at != std::string::npos) {
        EXPECT_LT(watchdog_at, page_at) << "the watchdog showed a window the page had already presented\n" << log;
    }

    // The embedded page was drawn: a blank or failed page has a colour or two, a drawn one many.
    std::optional<std::size_t> colours;
    ASSERT_TRUE(eventually(
        [&] {
            colours = probe.distinct_colours(main->id);
            return colours && *colours >= 8;
        },
        15s))
        << "colours: " << colours.value_or(0);

    // Closing the main window hides it; the application keeps running.
    probe.request_close(main->id);
    ASSERT_TRUE(eventually(
        [&] {
            auto now = probe.window_titled(app->pid(), "Mireva");
            return now && !now->mapped;
        },
        10s));
    EXPECT_TRUE(app->running());

    // SIGTERM goes through the exit event and ends the process cleanly.
    EXPECT_TRUE(app->terminate(15s));
}

TEST_F(AppStartTest, ABadApiUrlEndsStartUpWithItsText) {
    struct Case {
        std::string value;
        std::string text;
    };
    const Case cases[] = {
        {"", "Failed to setup app: Mireva API URL is invalid."},
        {"http://127.0.0.1:8080",
         "Failed to setup app: Mireva API URL must be an HTTPS origin (HTTP loopback is development-only)."},
        {"https://a.example/path",
         "Failed to setup app: Mireva API URL must be an HTTPS origin (HTTP loopback is development-only)."},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto app =
            start(MIREVA_DESKTOP_BINARY, {}, {{"MIREVA_DESKTOP_API_URL", c.value}}, "bad-url-" + std::to_string(n++));
        // A failed setup quits the application with status 1 (GtkHost): a crash or an abort on the way out after
        // the message would end it with another.
        EXPECT_TRUE(app->ends_with(1, 30s)) << c.value;
        EXPECT_NE(app->errors().find(c.text), std::string::npos) << app->errors();
    }
}

TEST_F(AppStartTest, ALaterLaunchHandsItsUrlsToTheRunningInstanceAndEnds) {
    // The running instance: the test build, whose driver asks auth_status until it answers something other
    // than "signed out", and which reports what its main page shows. The main page asks auth_status too, and
    // a failed sign-in callback is reported once, to whichever call comes first: either one proves it.
    auto first = start(MIREVA_DESKTOP_E2E_BINARY,
                       {"--step=poll auth_status", "--watch-page", "--test-watchdog-ms=1000"}, {}, "first");
    ASSERT_TRUE(eventually([&] { return probe.window_titled(first->pid(), "Mireva").has_value(); }, 20s))
        << first->errors();

    // A later launch hands over and ends without ever showing a window of its own: what it shows is watched
    // while it runs, as the X server reports each window made and shown.
    const auto launch_shows_nothing = [&](const std::vector<std::string>& arguments, const std::string& name) {
        probe.watch_windows();
        auto later = start(MIREVA_DESKTOP_BINARY, arguments, {}, name);
        std::vector<unsigned long> shown;
        bool seen_running = false;
        const bool ended = eventually(
            [&] {
                seen_running = seen_running || later->running();
                const auto now = probe.shown_windows_of(later->pid());
                if (!now.empty()) shown = now;
                return !later->running();
            },
            20s);
        ASSERT_TRUE(ended) << name << " did not end\n" << later->errors();
        ASSERT_TRUE(seen_running) << name << " ended before it could be watched";
        if (shown.empty()) shown = probe.shown_windows_of(later->pid());
        EXPECT_TRUE(later->ends_with(0, 0ms));
        EXPECT_TRUE(shown.empty()) << name << " showed " << shown.size() << " window(s) of its own";
    };

    // A plain launch is a reopen, which the running instance passes to its page as an event.
    launch_shows_nothing({}, "second");

    // A launch with a sign-in link: the running instance takes the link, and with no sign-in started it
    // reports so through the next auth_status, which ends the page's polling.
    launch_shows_nothing({"com.halvoranlabs.mireva.desktop://oauth/callback?code=x&state=y"}, "third");

    EXPECT_TRUE(wait_for_unexpected_link_report(*first, 150s)) << "the running instance never reported the link:\n"
                                                               << first->output() << first->errors();
    EXPECT_TRUE(end_instance(*first));
}

// Desktop shells and `gapplication launch` activate the running application over D-Bus; that is a reopen,
// answered like a later launch without arguments, never GLib's "does not implement activate" complaint.
TEST_F(AppStartTest, ADBusActivateReachesTheRunningInstanceAsAReopen) {
    auto app = start(MIREVA_DESKTOP_E2E_BINARY, {"--test-watchdog-ms=1000"}, {}, "activated");
    ASSERT_TRUE(eventually([&] { return probe.window_titled(app->pid(), "Mireva").has_value(); }, 20s))
        << app->errors();

    // The test's own session bus (with-session.sh) is the one gdbus finds in the environment.
    const std::string command =
        "timeout 20 gdbus call --session --dest com.halvoranlabs.mireva.desktop "
        "--object-path /com/halvoranlabs/mireva/desktop "
        "--method org.freedesktop.Application.Activate '{}' > /dev/null";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::system(command.c_str()), 0);
    // A later plain launch goes through the same handler; once it has ended, the activations before it have
    // been handled too (the instance answers its bus calls in order).
    auto plain = start(MIREVA_DESKTOP_BINARY, {}, {}, "after-activate");
    ASSERT_TRUE(plain->ends_with(0, 20s));

    EXPECT_TRUE(app->running());
    EXPECT_EQ(app->errors().find("g_application_activate"), std::string::npos) << app->errors();
    EXPECT_TRUE(app->terminate(15s));
}

// The application menu acts only on clicks in this process: the instance's bus name exports no action
// group with anything in it, and no object of its tree names a menu item.
TEST_F(AppStartTest, NoMenuActionIsExportedOnTheSessionBus) {
    auto app = start(MIREVA_DESKTOP_E2E_BINARY, {"--test-watchdog-ms=1000"}, {}, "bus");
    ASSERT_TRUE(wait_for_mapped_window(probe, *app, "Mireva", 30s)) << app->errors();

    const std::string tree = shell_output(
        "timeout 20 gdbus introspect --session --dest com.halvoranlabs.mireva.desktop "
        "--object-path / --recurse 2>&1");
    ASSERT_NE(tree.find("org.freedesktop.Application"), std::string::npos) << tree;  // the instance answered
    EXPECT_EQ(tree.find("mireva-"), std::string::npos) << tree;
    const std::string actions = shell_output(
        "timeout 20 gdbus call --session --dest com.halvoranlabs.mireva.desktop "
        "--object-path /com/halvoranlabs/mireva/desktop --method org.gtk.Actions.List 2>&1");
    EXPECT_EQ(actions, "(@as [],)\n");  // an empty list of action names

    EXPECT_TRUE(app->terminate(15s));
}

}  // namespace
}  // namespace mireva::e2e
