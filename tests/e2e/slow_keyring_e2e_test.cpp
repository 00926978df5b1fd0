// The first screen while the Secret Service is slow to come: the test build of the real executable on a D-Bus
// session where gnome-keyring is only activatable, and its start is held back by the test (as on a desktop
// where nothing started the keyring at login, or one still starting it). The keyring itself is the real one,
// holding the saved account in its own folder. The page's sign-in screen must show while the keyring is
// held; once the keyring answers, the saved account must take the window over without anyone's doing.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/credentials.hpp"
#include "e2e/app_process.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/x11_probe.hpp"
#include "kernel/url.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kSchema = "com.halvoranlabs.mireva.desktop.Credential";
constexpr const char* kService = "com.halvoranlabs.mireva.desktop";

class SlowKeyringEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(probe.connected()) << "needs an X display";
        held = home.root / "held";
        std::filesystem::create_directories(held / "services");
        // The Secret Service of this bus: gnome-keyring, started once the test lets it (an empty line unlocks
        // the login keyring of the home's data folder, as at a password-less login).
        write_file(held / "keyring.sh",
                   "#!/bin/sh\n"
                   "touch '" +
                       (held / "asked").string() +
                       "'\n"
                       "while [ ! -e '" +
                       (held / "release").string() +
                       "' ]; do sleep 0.05; done\n"
                       "echo | exec gnome-keyring-daemon --foreground --unlock --components=secrets\n");
        std::filesystem::permissions(held / "keyring.sh", std::filesystem::perms::owner_all);
        write_file(held / "services" / "org.freedesktop.secrets.service",
                   "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" + (held / "keyring.sh").string() + "\n");
        write_file(held / "bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                   "<servicedir>" +
                       (held / "services").string() +
                       "</servicedir>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                       "<limit name=\"service_start_timeout\">120000</limit></busconfig>\n");
        // The bus runs with the home's folders, so the keyring it starts keeps its files there.
        bus = std::make_unique<ChildProcess>(
            "dbus-daemon",
            std::vector<std::string>{"--nofork", "--config-file=" + (held / "bus.conf").string(), "--print-address=1"},
            home.environment(), home.root / "logs", "bus");
        ASSERT_TRUE(eventually([&] { return bus->output().find('\n') != std::string::npos; }, 20s)) << bus->errors();
        bus_address = bus->output().substr(0, bus->output().find('\n'));
    }

    void TearDown() override {
        if (app) stop_app();
        stop_keyring();
        if (bus) {
            EXPECT_TRUE(bus->terminate(20s));
        }
    }

    static void write_file(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    Environment on_bus() const {
        Environment environment = home.environment();
        environment["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
        return environment;
    }

    // A command line run on the private bus: success when it exited with status 0.
    ::testing::AssertionResult run_on_bus(const std::string& name, const std::string& command, Environment extra = {}) {
        Environment environment = on_bus();
        for (auto& [key, value] : extra) environment[key] = std::move(value);
        ChildProcess child("sh", {"-c", command}, environment, home.root / "logs", name);
        return child.ends_with(0, 60s);
    }

    std::string account_name() const { return credential_account_text(*Url::parse(service.base_url("api.test"))); }

    // The keyring holds the default account's refresh token: it is let start once, given the record, and
    // stopped again, so that the application's start finds it only activatable and held back.
    std::string save_signed_in() {
        const auto tokens = service.issue_tokens(service.default_account_id());
        const json record = {{"refresh_token", tokens.refresh_token}, {"pending_revocations", json::array()}};
        release();
        const std::string store =
            std::string(
                "printf %s \"$RECORD\" | timeout 50 secret-tool store --label='Mireva Desktop account' "
                "xdg:schema ") +
            kSchema + " service " + kService + " account '" + account_name() + "'";
        EXPECT_TRUE(run_on_bus("store", store, {{"RECORD", record.dump()}}));
        stop_keyring();
        std::filesystem::remove(held / "release");
        std::filesystem::remove(held / "asked");
        return tokens.refresh_token;
    }

    void release() { write_file(held / "release", ""); }

    // The keyring the bus started, by its process id, which the bus tells.
    void stop_keyring() {
        const std::string pid = shell_output(
            "DBUS_SESSION_BUS_ADDRESS='" + bus_address +
            "' timeout 10 gdbus call --session --dest org.freedesktop.DBus "
            "--object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetConnectionUnixProcessID "
            "org.freedesktop.secrets 2>/dev/null | sed -n 's/^(uint32 \\([0-9]*\\),)$/\\1/p' | tr -d '\\n'");
        if (pid.empty()) return;
        // signal allowed: the bus started the keyring and reads how it ends; the test only needs it gone.
        run_program({"kill", pid});
        EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + pid); }, 20s)) << "the keyring stayed";
    }

    void start_app() {
        Environment environment = on_bus();
        environment["MIREVA_DESKTOP_API_URL"] = service.base_url("api.test");
        app = std::make_unique<ChildProcess>(
            MIREVA_DESKTOP_E2E_BINARY,
            std::vector<std::string>{"--test-ca=" + service.ca_file(), "--test-port=" + std::to_string(service.port()),
                                     "--watch-page"},
            environment, home.root / "logs", "app");
    }

    void stop_app() {
        EXPECT_TRUE(app->terminate(20s));
        app.reset();
    }

    json last_page() const {
        std::istringstream lines(app->output());
        json last;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("page ", 0) == 0) last = json::parse(line.substr(5), nullptr, false);
        }
        return last;
    }

    bool mapped(const std::string& title) {
        auto window = probe.window_titled(app->pid(), title);
        return window && window->mapped;
    }

    bool asked() const { return std::filesystem::exists(held / "asked"); }

    PrivateHome home;
    std::filesystem::path held;
    std::unique_ptr<ChildProcess> bus;
    std::string bus_address;
    std::unique_ptr<ChildProcess> app;
    testservice::TestService service;
    X11Probe probe;
};

TEST_F(SlowKeyringEndToEndTest, TheSignInScreenShowsWhileTheKeyringIsHeldAndTheSavedAccountTakesOverWhenItAnswers) {
    const std::string refresh_token = save_signed_in();
    start_app();

    // The sign-in screen, in its window, while the keyring has been asked for and is still held back.
    ASSERT_TRUE(eventually([&] { return last_page()["signIn"].is_object() && mapped("Mireva"); }, 60s))
        << app->output() << app->errors();
    ASSERT_TRUE(asked()) << "the application never asked for the Secret Service";
    ASSERT_FALSE(std::filesystem::exists(held / "release"));
    const std::string shown = last_page()["text"].get<std::string>();
    EXPECT_NE(shown.find("Welcome to Mireva"), std::string::npos) << shown;
    // A store that has not answered yet is no failure to tell the user about.
    EXPECT_EQ(shown.find("credential store"), std::string::npos) << shown;
    EXPECT_TRUE(service.refresh_token_active(refresh_token)) << "the account was used before the keyring answered";
    const auto screenshot = artifacts_dir(MIREVA_SOURCE_DIR) / "main-page-keyring-held.png";
    if (auto main = probe.window_titled(app->pid(), "Mireva")) {
        EXPECT_EQ(run_program({"import", "-window", std::to_string(main->id), screenshot.string()}), 0);
    }

    // The keyring comes: the saved account is read, refreshed at the service, and the signed-in launcher
    // panel replaces the sign-in window, with no click.
    release();
    ASSERT_TRUE(eventually([&] { return mapped("Mireva Fennelwicks"); }, 90s)) << app->output() << app->errors();
    EXPECT_TRUE(eventually([&] { return !mapped("Mireva"); }, 20s)) << "the sign-in window stayed";
    EXPECT_FALSE(service.refresh_token_active(refresh_token)) << "the saved account was not used";
}

}  // namespace
}  // namespace mireva::e2e
