// The main page end to end: the test build of the real executable in a desktop session of its own, against
// the local HTTPS test service. A person's click on "Sign in with Mireva" (xdotool, on the real window) starts
// the browser sign-in; a stand-in xdg-open first on PATH plays the browser and hands the redirect back to
// the running instance. The page's own code does everything else; the test only reads what the page shows.

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/credentials.hpp"
#include "account/secret_service_store.hpp"
#include "e2e/app_process.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/fake_browser.hpp"
#include "e2e/x11_probe.hpp"
#include "kernel/url.hpp"
#include "platform/app_config.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class MainPageEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
        ASSERT_TRUE(probe.connected()) << "needs an X display";
        bin = home.root / "bin";
        write_fake_browser(bin, service.ca_file(), service.port(), MIREVA_DESKTOP_E2E_BINARY);
    }

    std::unique_ptr<ChildProcess> start(const std::string& name) {
        Environment environment = home.environment();
        environment["MIREVA_DESKTOP_API_URL"] = service.base_url("api.test");
        environment["PATH"] = bin.string() + ":" + std::getenv("PATH");
        return std::make_unique<ChildProcess>(
            MIREVA_DESKTOP_E2E_BINARY,
            std::vector<std::string>{"--test-ca=" + service.ca_file(), "--test-port=" + std::to_string(service.port()),
                                     "--watch-page"},
            environment, home.root / "logs", name);
    }

    // The last line the watcher printed for a page: "page" for the main window's, "about-page" for About's.
    static json last_page(const ChildProcess& app, const std::string& prefix = "page") {
        std::istringstream lines(app.output());
        std::string line;
        json last;
        while (std::getline(lines, line)) {
            if (line.rfind(prefix + " ", 0) == 0) last = json::parse(line.substr(prefix.size() + 1), nullptr, false);
        }
        return last;
    }

    static bool page_shows(const ChildProcess& app, const std::string& text) {
        const json page = last_page(app);
        return page.is_object() && page["text"].is_string() &&
               page["text"].get<std::string>().find(text) != std::string::npos;
    }

    std::optional<X11Window> mapped_main_window(const ChildProcess& app, std::chrono::milliseconds timeout) {
        std::optional<X11Window> main;
        eventually(
            [&] {
                main = probe.window_titled(app.pid(), "Mireva");
                return main && main->mapped;
            },
            timeout);
        return main && main->mapped ? main : std::nullopt;
    }

    void screenshot(const X11Window& window, const std::string& name) {
        const auto file = artifacts_dir(MIREVA_SOURCE_DIR) / (name + ".png");
        EXPECT_EQ(run_program({"import", "-window", std::to_string(window.id), file.string()}), 0);
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }

    // A click on "Sign in with Mireva" where the page shows it. The page lies under the header bar, inside
    // the window's border: the border is what the window is wider than the page on each side.
    void click_sign_in(const ChildProcess& app, const X11Window& window) {
        const json page = last_page(app);
        const json target = page["signIn"];
        ASSERT_TRUE(target.is_object());
        const int border = (window.width - page["viewport"]["width"].get<int>()) / 2;
        const int top = window.height - page["viewport"]["height"].get<int>() - border;
        ASSERT_EQ(run_program({"xdotool", "mousemove", "--window", std::to_string(window.id),
                               std::to_string(border + target["x"].get<int>()),
                               std::to_string(top + target["y"].get<int>()), "click", "1"}),
                  0);
    }

    void stop(ChildProcess& app) {
        app.signal(SIGTERM);
        auto status = app.wait(20s);
        ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
        EXPECT_EQ(*status, 0) << app.errors();
    }

    testservice::Account account() const { return service.account(service.default_account_id()); }

    PrivateHome home;
    std::filesystem::path bin;
    testservice::TestService service;
    X11Probe probe;
};

TEST_F(MainPageEndToEndTest, AClickOnSignInSignsInThroughTheBrowserAndARestartStaysSignedIn) {
    auto app = start("sign-in");
    // The main window appears once start-up has nothing else to show; the page is its sign-in screen.
    auto main = mapped_main_window(*app, 60s);
    ASSERT_TRUE(main.has_value()) << app->errors();
    ASSERT_TRUE(eventually([&] { return last_page(*app)["signIn"].is_object(); }, 30s))
        << app->output() << app->errors();
    EXPECT_TRUE(page_shows(*app, "Welcome to Mireva"));
    EXPECT_EQ(service.granted("authorization_code"), 0u);
    screenshot(*main, "main-page-signed-out");

    click_sign_in(*app, *main);

    // The stand-in browser completes the authorization; the page's own polling finds the account and hands
    // the signed-in launcher to the panel at the top of the screen, which hides the main window.
    ASSERT_TRUE(eventually([&] { return service.granted("authorization_code") == 1u; }, 60s))
        << app->output() << app->errors();
    std::optional<X11Window> panel;
    ASSERT_TRUE(eventually(
        [&] {
            panel = probe.window_titled(app->pid(), "Mireva Fennelwicks");
            return panel && panel->mapped;
        },
        60s))
        << app->output() << app->errors();
    EXPECT_TRUE(eventually(
        [&] {
            auto window = probe.window_titled(app->pid(), "Mireva");
            return window && !window->mapped;
        },
        20s))
        << "the main window stays on screen beside the launcher panel";
    screenshot(*panel, "launcher-panel-signed-in");

    KeychainCredentialStore store(credential_account_text(*Url::parse(service.base_url("api.test"))));
    auto saved = store.load_quietly();
    ASSERT_TRUE(saved.ok() && saved->has_value());
    const json record = json::parse(**saved);
    ASSERT_TRUE(record["refresh_token"].is_string());
    EXPECT_TRUE(service.refresh_token_active(record["refresh_token"].get<std::string>()));
    stop(*app);

    // A new process comes back signed in from the keyring: no browser, straight to the launcher panel.
    auto again = start("restart");
    std::optional<X11Window> reopened;
    ASSERT_TRUE(eventually(
        [&] {
            reopened = probe.window_titled(again->pid(), "Mireva Fennelwicks");
            return reopened && reopened->mapped;
        },
        60s))
        << again->output() << again->errors();
    EXPECT_EQ(service.granted("authorization_code"), 1u);
    screenshot(*reopened, "launcher-panel-restarted");
    stop(*again);
}

// The application menu in the main window's header bar, driven with the keyboard as a person would: F10
// opens it and "About Mireva", its first item, opens the About window. (Signed in, the main window hands
// over to the launcher panel, whose settings button is where the menu has to be reached from then.)
TEST_F(MainPageEndToEndTest, TheMenuOfTheMainWindowOpensAbout) {
    auto app = start("menu");
    auto main = mapped_main_window(*app, 60s);
    ASSERT_TRUE(main.has_value()) << app->errors();
    ASSERT_TRUE(eventually([&] { return last_page(*app)["signIn"].is_object(); }, 30s))
        << app->output() << app->errors();

    const std::string window = std::to_string(main->id);
    ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", window}), 0);
    ASSERT_EQ(run_program({"xdotool", "key", "--delay", "150", "F10"}), 0);
    const auto file = artifacts_dir(MIREVA_SOURCE_DIR) / "app-menu-signed-out.png";
    EXPECT_EQ(run_program({"import", "-window", "root", file.string()}), 0);
    ASSERT_EQ(run_program({"xdotool", "key", "--delay", "150", "Return"}), 0);
    std::optional<X11Window> about;
    ASSERT_TRUE(eventually(
        [&] {
            about = probe.window_titled(app->pid(), "About Mireva");
            return about && about->mapped;
        },
        20s))
        << app->errors();
    // Mapped is not painted: the page has rendered once the watcher, reading after two painted frames, saw
    // the version the application reports.
    const std::string version = "Version " + app_config().version_text;
    ASSERT_TRUE(eventually(
        [&] {
            const json page = last_page(*app, "about-page");
            return page.is_object() && page["text"].is_string() &&
                   page["text"].get<std::string>().find(version) != std::string::npos;
        },
        30s))
        << "About never showed \"" << version << "\"; last read: " << last_page(*app, "about-page").dump() << "\n"
        << app->output() << app->errors();
    // A copy run from the build tree does not update itself, and says so.
    const std::string text = last_page(*app, "about-page")["text"].get<std::string>();
    EXPECT_NE(text.find("Automatic updates are available in the downloaded release of Mireva."), std::string::npos)
        << text;
    screenshot(*about, "about-from-menu");
    stop(*app);
}

}  // namespace
}  // namespace mireva::e2e
