// The real executable: start-up, the hidden main window and the watchdog, start-up failures, a second
// launch, closing the main window and ending on SIGTERM.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/app_process.hpp"
#include "e2e/x11_probe.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class AppStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(probe.connected()) << "no X display";
        bus = std::make_unique<PrivateBus>(home.root / "logs");
    }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, const Environment& extra = {},
                                        const std::string& name = "app") {
        Environment environment = home.environment();
        environment["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
        for (const auto& [key, value] : extra) environment[key] = value;
        return std::make_unique<ChildProcess>(MIREVA_DESKTOP_BINARY, arguments, environment, home.root / "logs", name);
    }

    // Log lines go to the journal where one runs, and to standard error otherwise.
    static bool logged(const ChildProcess& app, const std::string& text, std::chrono::milliseconds timeout) {
        if (!std::filesystem::exists("/run/systemd/journal/socket")) return app.wait_for_error_text(text, timeout);
        return eventually([&] {
            const std::string command = "journalctl -q -o cat SYSLOG_IDENTIFIER=com.halvoranlabs.mireva.desktop > /tmp/mireva-e2e-journal.txt";
            return std::system(command.c_str()) == 0 && read_text_file("/tmp/mireva-e2e-journal.txt").find(text) != std::string::npos;
        }, timeout);
    }

    PrivateHome home;
    std::unique_ptr<PrivateBus> bus;
    X11Probe probe;
};

TEST_F(AppStartTest, StartsHiddenAndTheWatchdogShowsTheMainWindowWithItsPage) {
    const auto started = std::chrono::steady_clock::now();
    auto app = start({});
    ASSERT_TRUE(logged(*app, "Mireva 0.1.2 starting", 20s)) << app->errors();

    std::optional<X11Window> main;
    ASSERT_TRUE(eventually([&] { return (main = probe.window_titled(app->pid(), "Mireva")).has_value(); }, 20s));
    EXPECT_FALSE(main->mapped);

    // Nothing else shows anything, so after 20 s the watchdog maps the main window.
    ASSERT_TRUE(eventually([&] {
        main = probe.window_titled(app->pid(), "Mireva");
        return main && main->mapped;
    }, 60s)) << app->errors();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 19s);
    EXPECT_EQ(main->width, 480);
    EXPECT_EQ(main->height, 460);
    EXPECT_TRUE(logged(*app, "Nothing was shown after launch; showing the main window", 5s));

    // The embedded page was drawn: a blank or failed page has a colour or two, a drawn one many.
    std::optional<std::size_t> colours;
    ASSERT_TRUE(eventually([&] {
        colours = probe.distinct_colours(main->id);
        return colours && *colours >= 8;
    }, 15s)) << "colours: " << colours.value_or(0);

    // Closing the main window hides it; the application keeps running.
    probe.request_close(main->id);
    ASSERT_TRUE(eventually([&] {
        auto now = probe.window_titled(app->pid(), "Mireva");
        return now && !now->mapped;
    }, 10s));
    EXPECT_TRUE(app->running());

    // SIGTERM goes through the exit event and ends the process cleanly.
    app->signal(SIGTERM);
    auto status = app->wait(15s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_EQ(*status, 0) << app->errors();
}

TEST_F(AppStartTest, ABadApiUrlEndsStartUpWithItsText) {
    struct Case {
        std::string value;
        std::string text;
    };
    const Case cases[] = {
        {"", "Failed to setup app: Mireva API URL is invalid."},
        {"http://127.0.0.1:8080", "Failed to setup app: Mireva API URL must be an HTTPS origin (HTTP loopback is development-only)."},
        {"https://a.example/path", "Failed to setup app: Mireva API URL must be an HTTPS origin (HTTP loopback is development-only)."},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto app = start({}, {{"MIREVA_DESKTOP_API_URL", c.value}}, "bad-url-" + std::to_string(n++));
        auto status = app->wait(30s);
        ASSERT_TRUE(status.has_value()) << c.value;
        EXPECT_NE(*status, 0) << c.value;
        EXPECT_NE(app->errors().find(c.text), std::string::npos) << app->errors();
    }
}

TEST_F(AppStartTest, ALaterLaunchHandsOverToTheRunningInstanceAndEnds) {
    auto first = start({}, {}, "first");
    ASSERT_TRUE(eventually([&] { return probe.window_titled(first->pid(), "Mireva").has_value(); }, 20s)) << first->errors();

    auto plain = start({}, {}, "second");
    auto plain_status = plain->wait(20s);
    ASSERT_TRUE(plain_status.has_value());
    EXPECT_EQ(*plain_status, 0) << plain->errors();

    auto with_link = start({"com.halvoranlabs.mireva.desktop://oauth/callback?code=x&state=y"}, {}, "third");
    auto link_status = with_link->wait(20s);
    ASSERT_TRUE(link_status.has_value());
    EXPECT_EQ(*link_status, 0) << with_link->errors();

    EXPECT_TRUE(first->running());
    EXPECT_TRUE(probe.windows_of(plain->pid()).empty());
    EXPECT_TRUE(probe.windows_of(with_link->pid()).empty());
    std::size_t main_windows = 0;
    for (const auto& window : probe.windows_of(first->pid())) main_windows += window.title == "Mireva" ? 1 : 0;
    EXPECT_EQ(main_windows, 1u);
    first->signal(SIGTERM);
    EXPECT_TRUE(first->wait(15s).has_value());
}

// Desktop shells and `gapplication launch` activate the running application over D-Bus; that is a reopen,
// answered like a later launch without arguments, never GLib's "does not implement activate" complaint.
TEST_F(AppStartTest, ADBusActivateReachesTheRunningInstanceAsAReopen) {
    auto app = start({}, {}, "activated");
    ASSERT_TRUE(eventually([&] { return probe.window_titled(app->pid(), "Mireva").has_value(); }, 20s)) << app->errors();

    const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + bus->address() +
                                "' timeout 20 gdbus call --session --dest com.halvoranlabs.mireva.desktop "
                                "--object-path /com/halvoranlabs/mireva/desktop "
                                "--method org.freedesktop.Application.Activate '{}' > /dev/null";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::system(command.c_str()), 0);
    // A later plain launch goes through the same handler; once it has ended, the activations before it have
    // been handled too (the instance answers its bus calls in order).
    auto plain = start({}, {}, "after-activate");
    ASSERT_EQ(plain->wait(20s), std::optional<int>(0)) << plain->errors();

    EXPECT_TRUE(app->running());
    EXPECT_EQ(app->errors().find("g_application_activate"), std::string::npos) << app->errors();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(15s), std::optional<int>(0));
}

}  // namespace
}  // namespace mireva::e2e
