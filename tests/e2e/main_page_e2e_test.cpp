// The main page end to end: the test build of the real executable in a desktop session of its own, against
// the local HTTPS test service. A person's click on "Sign in with Mireva" (xdotool, on the real window) starts
// the browser sign-in; a stand-in xdg-open first on PATH plays the browser and hands the redirect back to
// the running instance. The page's own code does everything else; the test only reads what the page shows.

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
#include "e2e/app_screen.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/fake_browser.hpp"
#include "e2e/signed_in_app.hpp"
#include "e2e/test_build.hpp"
#include "e2e/x11_probe.hpp"
#include "kernel/url.hpp"
#include "platform/app_config.hpp"
#include "testservice/chat_service.hpp"
#include "testservice/fennelwick_catalogue.hpp"
#include "testservice/fennelwick_packages.hpp"
#include "testservice/fennelwick_state.hpp"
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
    }

    std::unique_ptr<ChildProcess> start(const std::string& name, std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), "--watch-page");
        return std::make_unique<ChildProcess>(MIREVA_DESKTOP_E2E_BINARY, build.arguments(extra), build.environment(),
                                              home.root / "logs", name);
    }

    static json last_page(const ChildProcess& app) { return last_driver_line(app.output(), "page"); }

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

    // Whether the window of the application is no longer on screen within the time.
    bool window_gone(const ChildProcess& app, unsigned long id, std::chrono::milliseconds timeout) {
        return eventually(
            [&] {
                for (const auto& window : probe.windows_of(app.pid())) {
                    if (window.id == id && window.mapped) return false;
                }
                return true;
            },
            timeout);
    }

    // A click on a control where the page reports it (page pixels from the page's own origin on the screen).
    void click_on_page(const ChildProcess& app, const json& control) {
        const json origin = last_page(app)["origin"];
        ASSERT_TRUE(origin.is_object() && control.is_object()) << last_page(app);
        ASSERT_EQ(run_program({"xdotool", "mousemove", "--sync",
                               std::to_string(origin["x"].get<int>() + control["x"].get<int>()),
                               std::to_string(origin["y"].get<int>() + control["y"].get<int>()), "click", "1"}),
                  0);
    }

    void stop(ChildProcess& app) { EXPECT_TRUE(app.terminate(20s)); }

    testservice::Account account() const { return service.account(service.default_account_id()); }

    // The item of that workspace in the menu's open "Workspace" submenu, once it shows; null when it does not.
    json workspace_item_on_screen(const ChildProcess& app, const std::string& workspace) {
        json target;
        eventually(
            [&] {
                const json screen = last_driver_line(app.output(), "screen");
                for (const auto& item : screen["menuItems"]) {
                    const std::string id = item["id"].get<std::string>();
                    if (id.rfind("mireva-workspace:", 0) == 0 && id.ends_with(":" + workspace)) target = item;
                }
                return target.is_object();
            },
            20s);
        return target;
    }

    // Signed in already: the keyring holds the default account's refresh token.
    void save_signed_in() {
        auto tokens = service.issue_tokens(service.default_account_id());
        ASSERT_TRUE(save_credential_record(service.base_url("api.test"), signed_in_record(tokens.refresh_token)));
    }

    PrivateHome home;
    testservice::TestService service;
    TestBuild build{service, home};
    X11Probe probe;
};

TEST_F(MainPageEndToEndTest, AClickOnSignInSignsInThroughTheBrowserAndARestartStaysSignedIn) {
    auto app = start("sign-in");
    // The main window appears once start-up has nothing else to show; the page is its sign-in screen.
    auto main = wait_for_mapped_window(probe, *app, "Mireva", 60s);
    ASSERT_TRUE(main.has_value()) << app->errors();
    ASSERT_TRUE(eventually([&] { return last_page(*app)["signIn"].is_object(); }, 30s))
        << app->output() << app->errors();
    EXPECT_TRUE(page_shows(app->output(), "page", "Welcome to Mireva"));
    EXPECT_EQ(service.granted("authorization_code"), 0u);
    screenshot(main->id, "main-page-signed-out");

    click_sign_in(*app, *main);

    // The stand-in browser completes the authorization; the page's own polling finds the account and hands
    // the signed-in launcher to the panel at the top of the screen, which hides the main window.
    // The stand-in browser's second launch can take over a minute to start on a busy machine.
    ASSERT_TRUE(eventually([&] { return service.granted("authorization_code") == 1u; }, 120s))
        << app->output() << app->errors() << fake_browser_log(build.bin());
    const std::optional<X11Window> panel = wait_for_mapped_window(probe, *app, "Mireva Fennelwicks", 60s);
    ASSERT_TRUE(panel) << app->output() << app->errors();
    EXPECT_TRUE(eventually(
        [&] {
            auto window = probe.window_titled(app->pid(), "Mireva");
            return window && !window->mapped;
        },
        20s))
        << "the main window stays on screen beside the launcher panel";
    screenshot(panel->id, "launcher-panel-signed-in");

    KeychainCredentialStore store(credential_account_text(*Url::parse(service.base_url("api.test"))));
    auto saved = store.load_quietly();
    ASSERT_TRUE(saved.ok() && saved->has_value());
    const json record = json::parse(**saved);
    ASSERT_TRUE(record["refresh_token"].is_string());
    EXPECT_TRUE(service.refresh_token_active(record["refresh_token"].get<std::string>()));
    stop(*app);

    // A new process comes back signed in from the keyring: no browser, straight to the launcher panel.
    auto again = start("restart");
    const std::optional<X11Window> reopened = wait_for_mapped_window(probe, *again, "Mireva Fennelwicks", 60s);
    ASSERT_TRUE(reopened) << again->output() << again->errors();
    EXPECT_EQ(service.granted("authorization_code"), 1u);
    screenshot(reopened->id, "launcher-panel-restarted");
    stop(*again);
}

// The application menu in the main window's header bar, driven with the keyboard as a person would: F10
// opens it and "About Mireva", its first item, opens the About window. (Signed in, the main window hands
// over to the launcher panel, whose settings button is where the menu has to be reached from then.)
TEST_F(MainPageEndToEndTest, TheMenuOfTheMainWindowOpensAbout) {
    auto app = start("menu");
    auto main = wait_for_mapped_window(probe, *app, "Mireva", 60s);
    ASSERT_TRUE(main.has_value()) << app->errors();
    ASSERT_TRUE(eventually([&] { return last_page(*app)["signIn"].is_object(); }, 30s))
        << app->output() << app->errors();

    const std::string window = std::to_string(main->id);
    ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", window}), 0);
    ASSERT_EQ(run_program({"xdotool", "key", "--delay", "150", "F10"}), 0);
    screenshot(0, "app-menu-signed-out");
    ASSERT_EQ(run_program({"xdotool", "key", "--delay", "150", "Return"}), 0);
    const std::optional<X11Window> about = wait_for_mapped_window(probe, *app, "About Mireva", 20s);
    ASSERT_TRUE(about) << app->errors();
    // Mapped is not painted: the page has rendered once the watcher, reading after two painted frames, saw
    // the version the application reports.
    const std::string version = "Version " + app_config().version_text;
    ASSERT_TRUE(eventually(
        [&] {
            const json page = last_driver_line(app->output(), "about-page");
            return page.is_object() && page["text"].is_string() &&
                   page["text"].get<std::string>().find(version) != std::string::npos;
        },
        30s))
        << "About never showed \"" << version
        << "\"; last read: " << last_driver_line(app->output(), "about-page").dump() << "\n"
        << app->output() << app->errors();
    // A copy run from the build tree does not update itself, and says so.
    const std::string text = last_driver_line(app->output(), "about-page")["text"].get<std::string>();
    EXPECT_NE(text.find("Automatic updates are available in the downloaded release of Mireva."), std::string::npos)
        << text;
    screenshot(about->id, "about-from-menu");
    stop(*app);
}

// Signed in, the main window hands over to the launcher panel, and its settings button is where a person
// reaches the application menu: the menu drops below the button, a workspace chosen there reaches the main
// page, which switches it at the service. All the while the instance's bus name exports no menu action.
TEST_F(MainPageEndToEndTest, TheLauncherPanelsSettingsButtonShowsTheMenuAndSwitchesTheWorkspace) {
    save_signed_in();
    const testservice::Account before = account();
    ASSERT_GE(before.workspaces.size(), 2u);
    const std::string current = before.workspace_id;
    std::string other;
    std::string other_name;
    for (const auto& workspace : before.workspaces) {
        if (workspace.id != current && other.empty()) {
            other = workspace.id;
            other_name = workspace.name;
        }
    }
    auto app = start("panel-menu", {"--watch-menu"});

    // The page pushes the account's workspaces: the menu's "Workspace" submenu is enabled, the current one
    // checked; and the panel is on screen.
    auto snapshot_pushed = [&] {
        const auto items = menu_items(app->output());
        auto found = items.find("mireva-workspaces");
        return found != items.end() && found->second["enabled"] == true;
    };
    ASSERT_TRUE(eventually(snapshot_pushed, 90s)) << app->output() << app->errors();
    ASSERT_TRUE(eventually([&] { return last_driver_line(app->output(), "screen")["panel"].is_object(); }, 60s))
        << last_driver_line(app->output(), "screen")
        << " x11 panel: " << probe.window_titled(app->pid(), "Mireva Fennelwicks").has_value() << app->errors();
    {
        const auto items = menu_items(app->output());
        std::string current_item;
        std::string other_item;
        for (const auto& [id, item] : items) {
            if (id.rfind("mireva-workspace:", 0) != 0) continue;
            if (id.ends_with(":" + current)) current_item = id;
            if (id.ends_with(":" + other)) other_item = id;
        }
        ASSERT_FALSE(current_item.empty()) << last_driver_line(app->output(), "menu");
        ASSERT_FALSE(other_item.empty()) << last_driver_line(app->output(), "menu");
        EXPECT_EQ(items.at(current_item)["checked"], true);
        EXPECT_EQ(items.at(current_item)["enabled"], false);
        EXPECT_EQ(items.at(other_item)["checked"], false);
        EXPECT_EQ(items.at(other_item)["label"], other_name);
        EXPECT_EQ(items.at("mireva-about")["label"], "About Mireva");
    }

    // A click on the collapsed panel opens it; its settings button, clicked where it rests once the panel has
    // stopped moving, opens the application submenu, which drops below the button.
    ASSERT_TRUE(open_menu_from_panel([&] { return app->output(); })) << last_driver_line(app->output(), "screen");
    const json settings = last_driver_line(app->output(), "screen")["settings"];
    ASSERT_TRUE(menu_item_on_screen(app->output(), "mireva-workspaces").is_object())
        << last_driver_line(app->output(), "screen");
    const json about = menu_item_on_screen(app->output(), "mireva-about");
    ASSERT_TRUE(about.is_object()) << last_driver_line(app->output(), "screen");
    EXPECT_GT(about["y"].get<int>(), settings["y"].get<int>() + settings["height"].get<int>());
    EXPECT_LT(about["y"].get<int>(), settings["y"].get<int>() + settings["height"].get<int>() + 40);
    screenshot(0, "app-menu-panel-signed-in");

    // Signed in, with the menu showing: nothing of it is on the session bus.
    const std::string tree = shell_output(
        "timeout 20 gdbus introspect --session --dest com.halvoranlabs.mireva.desktop "
        "--object-path / --recurse 2>&1");
    ASSERT_NE(tree.find("org.freedesktop.Application"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("mireva-"), std::string::npos) << tree;
    EXPECT_EQ(shell_output("timeout 20 gdbus call --session --dest com.halvoranlabs.mireva.desktop "
                           "--object-path /com/halvoranlabs/mireva/desktop --method org.gtk.Actions.List 2>&1"),
              "(@as [],)\n");

    // "Workspace", then the other workspace in its submenu.
    ASSERT_TRUE(choose_menu_item([&] { return app->output(); }, "mireva-workspaces"))
        << last_driver_line(app->output(), "screen");
    const json target = workspace_item_on_screen(*app, other);
    ASSERT_TRUE(target.is_object()) << last_driver_line(app->output(), "screen");
    EXPECT_EQ(target["sensitive"], true);
    screenshot(0, "app-menu-panel-workspaces");
    ASSERT_TRUE(choose_menu_item([&] { return app->output(); }, target["id"].get<std::string>()))
        << last_driver_line(app->output(), "screen");

    // The page carries the choice out at the service, and pushes the menu again with the new current one.
    ASSERT_TRUE(eventually([&] { return account().workspace_id == other; }, 30s)) << app->output() << app->errors();
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& [id, item] : menu_items(app->output())) {
                if (id.rfind("mireva-workspace:", 0) == 0 && id.ends_with(":" + other) && item["checked"] == true)
                    return true;
            }
            return false;
        },
        30s))
        << last_driver_line(app->output(), "menu");
    stop(*app);
}

// A connect link opened while a workspace switch waits at the service (the link of the deployment in use: its
// change needs no session, so the page hears of it at once and loads again, and the switch's late answer is
// dropped). What the switch made busy ends with it: the menu's Log Out still signs out, and on the sign-in
// screen that follows the deployment picker opens and "Sign in with Mireva" goes through the browser again.
TEST_F(MainPageEndToEndTest, AConnectLinkDuringAWorkspaceSwitchLeavesTheMenuThePickerAndSignInWorking) {
    save_signed_in();
    const testservice::Account before = account();
    std::string other;
    for (const auto& workspace : before.workspaces) {
        if (workspace.id != before.workspace_id && other.empty()) other = workspace.id;
    }
    ASSERT_FALSE(other.empty());
    auto switching = std::make_shared<testservice::Gate>();
    testservice::Reply held = testservice::Reply::json(200, json{{"workspaceId", other}}.dump());
    held.hold_before_head = switching;
    service.script("POST", std::string(testservice::TestService::kWorkspaceSwitchPath), held);

    auto app = start("link-during-switch", {"--watch-menu"});
    const OutputSource output = [&] { return app->output(); };
    const auto enabled_item = [&](const std::string& prefix) {
        for (const auto& [id, item] : menu_items(app->output())) {
            if (id.rfind(prefix, 0) == 0 && item["enabled"] == true) return id;
        }
        return std::string();
    };

    // The other workspace, chosen in the panel's menu once the page has pushed the account's workspaces.
    ASSERT_TRUE(eventually([&] { return !enabled_item("mireva-workspaces").empty(); }, 90s))
        << app->output() << app->errors();
    ASSERT_TRUE(open_menu_from_panel(output)) << last_driver_line(app->output(), "screen");
    ASSERT_TRUE(choose_menu_item(output, "mireva-workspaces")) << last_driver_line(app->output(), "screen");
    const json target = workspace_item_on_screen(*app, other);
    ASSERT_TRUE(target.is_object()) << last_driver_line(app->output(), "screen");
    ASSERT_TRUE(choose_menu_item(output, target["id"].get<std::string>())) << last_driver_line(app->output(), "screen");
    ASSERT_TRUE(switching->wait_for_arrivals(1, 30s)) << app->output() << app->errors();

    // The link, handed over as a browser hands it: a second launch of the application with the URL.
    const std::string link = "com.halvoranlabs.mireva.desktop://connect?url=" +
                             form_urlencode({{"u", service.base_url("api.test")}}).substr(2) + "&name=Mireva";
    ChildProcess open(MIREVA_DESKTOP_E2E_BINARY, {link}, build.environment(), home.root / "logs", "connect-link");
    ASSERT_TRUE(open.ends_with(0, 60s));
    std::optional<X11Window> dialog;
    eventually(
        [&] {
            for (const auto& window : probe.windows_of(app->pid())) {
                if (window.mapped && window.title != "Mireva" && window.title != "Mireva Fennelwicks") dialog = window;
            }
            return dialog.has_value();
        },
        30s);
    ASSERT_TRUE(dialog.has_value()) << "no confirmation appeared:\n" << app->errors();
    screenshot(dialog->id, "connect-link-during-switch");
    const std::string id = std::to_string(dialog->id);
    EXPECT_EQ(
        run_program({"xdotool", "windowfocus", "--sync", id, "key", "--window", id, "--clearmodifiers", "Return"}), 0);
    // Confirmed, the change is announced to the page at once; only then does the service answer the switch.
    ASSERT_TRUE(window_gone(*app, dialog->id, 30s));
    service.update_account(service.default_account_id(),
                           [&](testservice::Account& changed) { changed.workspace_id = other; });
    switching->release();

    // Log Out from the panel's menu, once the reloaded page has pushed the account with its workspaces. Its
    // push before the list has loaded names the item by another revision: chosen after the next push, that
    // id is no longer on screen.
    std::string logout;
    ASSERT_TRUE(eventually(
        [&] {
            logout.clear();
            bool listed = false;
            for (const auto& [item_id, item] : menu_items(app->output())) {
                if (item["enabled"] != true) continue;
                if (item_id.rfind("mireva-logout:", 0) == 0) logout = item_id;
                if (item_id == "mireva-workspaces") listed = true;
            }
            return !logout.empty() && listed;
        },
        60s))
        << last_driver_line(app->output(), "menu");
    // The panel, shown again for the reloaded page, at rest: a click while it still moves (or while its
    // settings button waits for the page) would fold it instead of opening the menu.
    ASSERT_TRUE(eventually(
        [&] {
            const json screen = last_driver_line(app->output(), "screen");
            return screen["panel"].is_object() && screen["panel"]["animating"] == false &&
                   (!screen["settings"].is_object() || screen["settings"]["sensitive"] == true);
        },
        30s))
        << last_driver_line(app->output(), "screen");
    ASSERT_TRUE(open_menu_from_panel(output)) << last_driver_line(app->output(), "screen");
    ASSERT_TRUE(choose_menu_item(output, logout)) << last_driver_line(app->output(), "screen");

    auto main = wait_for_mapped_window(probe, *app, "Mireva", 60s);
    ASSERT_TRUE(main.has_value()) << "the sign-in screen never showed:\n" << app->output() << app->errors();
    ASSERT_TRUE(eventually([&] { return last_page(*app)["signIn"].is_object(); }, 60s))
        << "\"Sign in with Mireva\" stays disabled: " << last_page(*app).dump();
    std::string picker;
    const json signed_out = last_page(*app);
    for (const auto& [name, control] : signed_out["controls"].items()) {
        if (name.rfind("Deployment, ", 0) == 0 && control["enabled"] == true) picker = name;
    }
    ASSERT_FALSE(picker.empty()) << "no enabled deployment picker: " << last_page(*app).dump();
    screenshot(main->id, "sign-in-after-link-during-switch");

    // The picker opens its menu; Escape closes it again.
    click_on_page(*app, signed_out["controls"][picker]);
    ASSERT_TRUE(eventually([&] { return page_shows(app->output(), "page", "Add deployment\u2026"); }, 20s))
        << last_page(*app).dump();
    ASSERT_EQ(run_program({"xdotool", "key", "--clearmodifiers", "Escape"}), 0);
    ASSERT_TRUE(eventually([&] { return !page_shows(app->output(), "page", "Add deployment\u2026"); }, 20s));

    const std::size_t codes = service.granted("authorization_code");
    click_sign_in(*app, *main);
    ASSERT_TRUE(eventually([&] { return service.granted("authorization_code") == codes + 1; }, 120s))
        << app->output() << app->errors() << fake_browser_log(build.bin());
    EXPECT_TRUE(wait_for_mapped_window(probe, *app, "Mireva Fennelwicks", 60s)) << app->output() << app->errors();
    stop(*app);
}

// A deployment list start-up cannot read is told to the user and left as it was; the first push of the account
// menu after sign-in saves the list with the account's workspaces, and that save keeps the unreadable file
// beside the new one instead of writing over it.
TEST_F(MainPageEndToEndTest, TheFirstSaveAfterSignInKeepsAnUnreadableDeploymentListAside) {
    const std::filesystem::path data = home.root / "data" / "com.halvoranlabs.mireva.desktop";
    const std::filesystem::path list = data / "deployments.json";
    const std::filesystem::path kept = data / "deployments.json.unreadable";
    const std::string broken = R"({"deployments": [{"url": "https://lab.example/", "name": "Lab"},)";
    std::filesystem::create_directories(data);
    std::ofstream(list) << broken;
    save_signed_in();
    auto app = start("unreadable-list", {"--watch-menu"});

    // The page pushes the account's workspaces, which the list caches: the save this makes keeps the old file.
    ASSERT_TRUE(eventually(
        [&] {
            const auto items = menu_items(app->output());
            auto found = items.find("mireva-workspaces");
            return found != items.end() && found->second["enabled"] == true;
        },
        90s))
        << app->output() << app->errors();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(kept); }, 30s)) << app->errors();
    EXPECT_EQ(read_text_file(kept), broken);
    EXPECT_TRUE(wait_for_log_line(*app, "The unreadable deployment list was kept as " + kept.string(), 20s))
        << app->errors();
    ASSERT_TRUE(eventually([&] { return json::parse(read_text_file(list), nullptr, false).is_object(); }, 20s))
        << read_text_file(list);
    const json saved = json::parse(read_text_file(list));
    ASSERT_EQ(saved["deployments"].size(), 1u) << saved;
    EXPECT_EQ(saved["deployments"][0]["url"], service.base_url("api.test")) << saved;
    EXPECT_EQ(saved["deployments"][0]["workspaces"].size(), account().workspaces.size()) << saved;
    const auto screen_file = artifacts_dir(MIREVA_SOURCE_DIR) / "deployments-unreadable-signed-in.png";
    EXPECT_EQ(run_program({"import", "-window", "root", screen_file.string()}), 0);

    // The user was told at start-up: the message (a dialog without a title) is closed with Return, as a
    // person would, before the application is asked to quit.
    std::optional<X11Window> message;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& window : probe.windows_of(app->pid())) {
                if (window.mapped && window.title.empty()) message = window;
            }
            return message.has_value();
        },
        20s))
        << "the unreadable list was never told";
    ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", std::to_string(message->id), "key", "--clearmodifiers",
                           "Return"}),
              0);
    ASSERT_TRUE(window_gone(*app, message->id, 20s));
    stop(*app);
}

TEST_F(MainPageEndToEndTest, ChoosingAnAppInTheLauncherPanelOpensItsMiniAppWindow) {
    testservice::FennelwickCatalogue catalogue(service);
    testservice::FennelwickPackages packages(service);
    testservice::FennelwickState state(service);
    testservice::ChatService chat(service);
    auto items = testservice::FennelwickCatalogue::sample();
    ASSERT_TRUE(items[0].starred && items[1].starred && items[2].starred);
    // The first and third have a build; the second has none, so it shows but cannot be opened. The fourth (past
    // the cards on screen) has an id that is not UUID text, which the availability check does not take: it is
    // left unchecked, and the rest of the catalogue is checked as usual instead of failing whole.
    packages.set(items[0].id, testservice::FennelwickState::mini_app());
    packages.set(items[2].id, testservice::FennelwickState::mini_app());
    const std::string odd_id = "legacy-board";
    items.insert(items.begin() + 3, testservice::CatalogueItem{odd_id, "Legacy board", "", true});
    catalogue.set(items);
    save_signed_in();
    auto app = start("panel-launch", {"--watch-menu"});

    ASSERT_TRUE(eventually([&] { return last_driver_line(app->output(), "screen")["panel"].is_object(); }, 90s))
        << last_driver_line(app->output(), "screen") << app->errors();
    // The collapsed panel takes a click on its pill, near its top edge.
    const json panel = last_driver_line(app->output(), "screen")["panel"];
    ASSERT_EQ(run_program({"xdotool", "mousemove", "--sync", std::to_string(middle_x(panel)),
                           std::to_string(panel["y"].get<int>() + 12), "click", "1"}),
              0);

    // Expanded, the carousel shows the service's catalogue in its order, starred first, with the first app
    // that can be opened selected.
    auto cards = [&] { return last_driver_line(app->output(), "screen")["cards"]; };
    ASSERT_TRUE(eventually(
        [&] {
            const json shown = cards();
            return shown.is_array() && shown.size() >= 3 && shown[0]["selected"] == true;
        },
        60s))
        << last_driver_line(app->output(), "screen") << app->errors();
    {
        const json shown = cards();
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(shown[i]["id"], items[i].id) << shown;
            EXPECT_EQ(shown[i]["name"], items[i].name + ", starred") << shown;
        }
        EXPECT_EQ(shown[0]["sensitive"], true) << shown;
        EXPECT_EQ(shown[1]["sensitive"], false) << shown;
        EXPECT_EQ(shown[2]["sensitive"], true) << shown;
    }
    EXPECT_EQ(packages.manifest_hits(odd_id), 0u) << "an id the check does not take reached the service";
    EXPECT_EQ(packages.module_hits(items[0].id), 0u) << "nothing is opened before a choice";

    // Down passes over the app without a build; Return opens the chosen one.
    ASSERT_EQ(run_program({"xdotool", "key", "Down"}), 0);
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& card : cards()) {
                if (card["selected"] == true) return card["id"] == items[2].id;
            }
            return false;
        },
        20s))
        << cards();
    screenshot(0, "panel-catalogue-signed-in");
    ASSERT_EQ(run_program({"xdotool", "key", "Return"}), 0);

    // The mini-app's window, titled with the catalogue's name, for this process; its package fetched from the
    // service once, and its module ran (it counts a visit in the service's state).
    const std::optional<X11Window> window = wait_for_mapped_window(probe, *app, items[2].name + " \u2014 Mireva", 60s);
    ASSERT_TRUE(window) << app->output() << app->errors();
    ASSERT_TRUE(eventually(
        [&] {
            return state.state(items[2].id) == json{{"visits", 1}};
        },
        30s))
        << state.state(items[2].id) << app->errors();
    EXPECT_EQ(packages.runtime_hits(items[2].id), 1u);
    EXPECT_EQ(packages.module_hits(items[2].id), 1u);
    EXPECT_EQ(packages.module_hits(items[0].id), 0u);
    EXPECT_FALSE(probe.window_titled(app->pid(), items[0].name + " \u2014 Mireva").has_value());

    // The window is drawn into view by the launch presentation after the ready report, with no signal of its
    // last paint: it is read until the board's dark page shows below the title bar, and then holds a drawing.
    ASSERT_TRUE(
        eventually([&] { return probe.pixel(window->id, window->width / 2, window->height - 60) == 0x12151Bu; }, 30s))
        << "the mini-app's page was not painted";
    const auto colours = probe.distinct_colours(window->id);
    ASSERT_TRUE(colours.has_value());
    EXPECT_GT(*colours, 50u) << "the window shows little: the board did not render?";
    screenshot(window->id, "panel-launched-mini-app");
    stop(*app);
}

}  // namespace
}  // namespace mireva::e2e
