// Connecting a second deployment end to end: the test build of the real executable in a desktop session of
// its own, two deployments of the local HTTPS test service (api.test, the built-in one, and api2.test, each
// with its own accounts), a connect link opened with the real xdg-open, the native confirmation answered
// with a key press, and sign-in on the new deployment while the first one's keyring entry stays as it was.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "e2e/test_build.hpp"
#include "e2e/x11_probe.hpp"
#include "kernel/text.hpp"
#include "kernel/url.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSecondAccountId = testservice::second_deployment_account().id;
const std::string kSecondWorkspace = testservice::second_deployment_account().workspace_id;

class DeploymentEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
        second.add_account(testservice::second_deployment_account());
        second.set_signing_in_account(kSecondAccountId);
        // The second deployment on its own port; the browser may be sent to either.
        build.extra_options = {"--test-host=api2.test:" + std::to_string(second.port())};
        write_fake_browser(build.bin(), first.ca_file(), {{"api.test", first.port()}, {"api2.test", second.port()}},
                           MIREVA_DESKTOP_E2E_BINARY);
        write_handler();
    }

    std::string first_url() const { return first.base_url("api.test"); }
    std::string second_url() const { return second.base_url("api2.test"); }

    // The registered handler of the URL scheme: a later launch of the test build hands the URL over.
    void write_handler() {
        handler = home.root / "mireva-handler";
        std::ofstream out(handler);
        out << "#!/bin/sh\nexec '" << MIREVA_DESKTOP_E2E_BINARY << "' \"$@\"\n";
        out.close();
        ::chmod(handler.c_str(), 0755);
        ChildProcess install(MIREVA_SOURCE_DIR "/scripts/install-desktop-entry.sh", {handler.string()},
                             home.environment(), home.root / "logs", "install");
        ASSERT_TRUE(install.ends_with(0, 30s));
    }

    std::vector<json> run_app(const std::vector<std::string>& steps, const std::string& name) {
        return build.run_steps(steps, name);
    }

    // Opens the connect link with the real xdg-open, as from anywhere on the desktop, and confirms the change
    // in the running instance's native confirmation with a key press.
    void open_and_confirm(ChildProcess& app, X11Probe& probe, const std::string& link, const std::string& shot) {
        Environment plain = home.environment();
        plain["MIREVA_DESKTOP_API_URL"] = first_url();
        ChildProcess open("/usr/bin/xdg-open", {link}, plain, home.root / "logs", "xdg-open");
        ASSERT_TRUE(open.ends_with(0, 30s));

        // The confirmation: a new window of the running instance besides its main window.
        std::optional<X11Window> dialog;
        eventually(
            [&] {
                for (const auto& window : probe.windows_of(app.pid())) {
                    if (window.mapped && window.title != "Mireva") dialog = window;
                }
                return dialog.has_value();
            },
            30s);
        ASSERT_TRUE(dialog.has_value()) << "no confirmation appeared:\n" << app.errors();
        screenshot(dialog->id, shot);
        // Return goes to the dialog's own window, whatever has the keyboard (a keyring test beside this one may
        // show its unlock prompt on the same display); the focus is set too, as the display may have no window
        // manager.
        const std::string id = std::to_string(dialog->id);
        EXPECT_EQ(
            run_program({"xdotool", "windowfocus", "--sync", id, "key", "--window", id, "--clearmodifiers", "Return"}),
            0);
    }

    // The saved record; none when there is none or the keyring cannot be read.
    std::optional<std::string> keyring_text(const std::string& url) {
        KeychainCredentialStore store(credential_account_text(*Url::parse(url)));
        auto secret = store.load_quietly();
        EXPECT_TRUE(secret.ok()) << (secret.ok() ? "" : secret.error());
        if (!secret.ok()) return std::nullopt;
        return *secret;
    }

    PrivateHome home;
    std::filesystem::path handler;
    testservice::TestService first;
    testservice::TestService second{testservice::HttpsServer::Options{.certificates = first.certificates()}};
    TestBuild build{first, home};
};

TEST_F(DeploymentEndToEndTest, AConnectLinkConfirmedWithAKeyPressSwitchesAndSignsInThere) {
    X11Probe probe;
    ASSERT_TRUE(probe.connected());

    // Signed in on the built-in deployment first.
    auto signed_in = run_app({"invoke auth_login", "poll auth_status"}, "first-sign-in");
    ASSERT_EQ(signed_in[1]["value"]["id"], first.default_account_id()) << signed_in[1];
    const auto first_record = keyring_text(first_url());
    ASSERT_TRUE(first_record.has_value()) << "nothing was saved for the first deployment";

    // The page itself starts the sign-in that the change asks for.
    ChildProcess app =
        build.start({"--step=listen desktop-deployment-changed", "--step=wait desktop-deployment-changed",
                     "--step=poll auth_status", "--step=invoke desktop_config"},
                    "connect");
    // A busy machine can take a minute to load the page; the bound only turns a hang into a failure.
    eventually([&] { return !step_answers(app.output()).empty() || !app.running(); }, 120s);
    ASSERT_EQ(step_answers(app.output()).size(), 1u) << "the page never listened:\n" << app.output() << app.errors();

    const std::string link =
        "com.halvoranlabs.mireva.desktop://connect?url=" + form_urlencode({{"u", second_url()}}).substr(2) +
        "&name=Second+Office&workspace=" + kSecondWorkspace + "&workspaceName=Harbour";
    open_and_confirm(app, probe, link, "deployment-connect-confirmation");

    ASSERT_TRUE(app.ends_with(0, 120s)) << app.output();
    auto answers = step_answers(app.output());
    ASSERT_EQ(answers.size(), 4u) << app.output();
    EXPECT_EQ(answers[1], (json{{"ok", true}, {"value", {{"workspaceId", kSecondWorkspace}, {"signIn", true}}}}));
    ASSERT_EQ(answers[2]["ok"], true) << answers[2];
    EXPECT_EQ(answers[2]["value"]["id"], kSecondAccountId);
    EXPECT_EQ(answers[3]["value"]["apiBaseUrl"], second_url());
    EXPECT_EQ(second.granted("authorization_code"), 1u);
    EXPECT_EQ(first.granted("authorization_code"), 1u);

    // The list survives a restart with the new deployment selected, and each deployment keeps its account.
    auto saved =
        json::parse(read_text_file(home.root / "data" / "com.halvoranlabs.mireva.desktop" / "deployments.json"));
    EXPECT_EQ(saved["selected"], second_url());
    ASSERT_EQ(saved["deployments"].size(), 2u);
    EXPECT_EQ(saved["deployments"][1]["name"], "Second Office");
    auto restarted = run_app({"invoke desktop_config", "invoke auth_status"}, "restart");
    EXPECT_EQ(restarted[0]["value"]["apiBaseUrl"], second_url());
    ASSERT_EQ(restarted[0]["value"]["deployments"].size(), 2u);
    EXPECT_EQ(restarted[0]["value"]["deployments"][1]["selected"], true);
    EXPECT_EQ(restarted[1]["value"]["id"], kSecondAccountId);
    // The first deployment's entry still holds a live refresh token of the first service (the main page may
    // have refreshed it, which rotates it, before the switch); nothing of the second account went there.
    const auto first_now = keyring_text(first_url());
    ASSERT_TRUE(first_now.has_value()) << "the first deployment's keyring entry is gone";
    const auto first_token = json::parse(*first_now).value("refresh_token", std::string());
    EXPECT_TRUE(first.refresh_token_active(first_token)) << *first_now;
    EXPECT_FALSE(second.refresh_token_active(first_token)) << *first_now;
}

// The first screen of a deployment never signed in here does not wait for the keyring; a later change to a
// deployment whose account the keyring holds must find that account, not report it signed out: no sign-in
// screen for it while the change is under way or while the account is being fetched, and no browser sign-in for it
// (the change comes from a connect link, which asks the page to sign in when nobody is). The change is held once it
// has saved its new selection, before the account moves: what the page shows meanwhile must still be the deployment
// the account is on. Every screen the page put up is recorded, painted or not (a hidden window paints nothing).
TEST_F(DeploymentEndToEndTest, AChangeToADeploymentWithASavedAccountShowsItSignedInWithoutABrowser) {
    X11Probe probe;
    ASSERT_TRUE(probe.connected());
    const std::string refresh_token = first.issue_tokens(first.default_account_id()).refresh_token;
    ASSERT_TRUE(save_credential_record(first_url(), signed_in_record(refresh_token)));
    // Started on the second deployment, never signed in here (no workspaces cached).
    const auto data = home.root / "data" / "com.halvoranlabs.mireva.desktop";
    std::filesystem::create_directories(data);
    std::ofstream(data / "deployments.json")
        << json{{"selected", second_url()}, {"deployments", {{{"url", second_url()}, {"name", "Second Office"}}}}}
               .dump();
    // The saved account's profile is held at the service, so what the page shows while it is fetched stays up
    // long enough to be seen.
    auto profile_held = std::make_shared<testservice::Gate>();
    auto held = testservice::Reply::json(200, first.account(first.default_account_id()).profile().dump());
    held.hold_before_head = profile_held;
    first.script("GET", "/api/profile", held);

    // The look at the account after the change waits for the keyring as long as a busy machine's keyring may
    // take: one answering after the usual second is shown signed out first, as it should be, and then
    // signed in, which is not what this test is about.
    const auto switch_release = home.root / "release-deployment-switch";
    ChildProcess app = build.start({"--record-page-screens", "--test-hold-deployment-switch=" + switch_release.string(),
                                    "--test-quiet-read-ms=20000", "--step=listen desktop-deployment-changed",
                                    "--step=wait desktop-deployment-changed", "--step=poll auth_status"},
                                   "saved-account-elsewhere");
    // Every screen the page recorded, in order, from the `from`th on.
    const auto screens = [&](std::size_t from = 0) {
        std::vector<json> seen;
        std::istringstream lines(app.output());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("page-screens ", 0) != 0) continue;
            for (const auto& screen : json::parse(line.substr(13), nullptr, false)) seen.push_back(screen);
        }
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(std::min(from, seen.size())));
        return seen;
    };
    const auto sign_in_screen_for = [](const json& screen, const std::string& host) {
        return screen.value("screen", "") == "sign-in" &&
               screen.value("deployment", "").find(", " + host + ":") != std::string::npos;
    };
    // Whether a screen from the `from`th on showed the saved account's deployment signed out.
    const auto saved_account_signed_out = [&](std::size_t from) {
        return [&, from] {
            for (const auto& screen : screens(from)) {
                if (sign_in_screen_for(screen, "api.test")) return true;
            }
            return false;
        };
    };
    const auto recorded = [&](std::size_t from = 0) {
        std::string out;
        for (const auto& screen : screens(from)) out += "\n  " + screen.dump();
        return out;
    };
    ASSERT_TRUE(eventually(
        [&] {
            const auto seen = screens();
            return !seen.empty() && sign_in_screen_for(seen.back(), "api2.test");
        },
        120s))
        << "the second deployment's sign-in screen never showed:" << recorded() << "\n"
        << app.output() << app.errors();

    const std::string link =
        "com.halvoranlabs.mireva.desktop://connect?url=" + form_urlencode({{"u", first_url()}}).substr(2) +
        "&name=Mireva";
    open_and_confirm(app, probe, link, "deployment-saved-account-confirmation");
    ASSERT_TRUE(eventually([&] { return app.output().find("deployment-switch-held") != std::string::npos; }, 60s))
        << "the change never saved its selection:\n"
        << app.output() << app.errors();
    // Saved, not yet moved: the page has been told of the list (desktop-deployments-updated) and looks at it while
    // the change is held. It must not show the first deployment, whose account is not there yet, signed out.
    const auto saved = json::parse(read_text_file(data / "deployments.json"));
    EXPECT_EQ(saved["selected"], first_url()) << saved.dump();
    const std::size_t held_from = screens().size();
    EXPECT_FALSE(eventually(saved_account_signed_out(held_from), 10s))
        << "while the change was held before the account moved, the page showed the saved account's deployment "
           "signed out:"
        << recorded(held_from);
    const std::size_t released_from = screens().size();
    std::ofstream(switch_release.string()) << "go";

    ASSERT_TRUE(profile_held->wait_for_arrivals(1, 60s)) << "the saved account was never fetched:\n" << app.errors();
    // While the account is fetched the page waits for it.
    EXPECT_FALSE(eventually(saved_account_signed_out(released_from), 3s))
        << "while the saved account was fetched, the page showed it signed out:" << recorded(released_from);

    profile_held->release();
    ASSERT_TRUE(app.ends_with(0, 120s)) << app.output();
    auto answers = step_answers(app.output());
    ASSERT_EQ(answers.size(), 3u) << app.output();
    EXPECT_EQ(answers[1]["value"]["signIn"], true) << answers[1];
    EXPECT_EQ(answers[2]["value"]["id"], first.default_account_id()) << answers[2];
    EXPECT_FALSE(saved_account_signed_out(0)())
        << "the page showed the saved account's deployment signed out:" << recorded();
    // No browser was sent anywhere: the stand-in records every start.
    EXPECT_FALSE(std::filesystem::exists(build.bin() / "browser.log")) << fake_browser_log(build.bin());
    EXPECT_EQ(first.granted("authorization_code"), 0u);
    EXPECT_EQ(second.granted("authorization_code"), 0u);
}

}  // namespace
}  // namespace mireva::e2e
