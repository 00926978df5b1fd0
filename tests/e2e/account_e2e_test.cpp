// The account end to end: the test build of the real executable, in a desktop session of its own (private
// bus, gnome-keyring, display, home), against the local HTTPS test service. A stand-in xdg-open first on
// PATH plays the browser: it asks the test service's authorization endpoint for the redirect and opens that
// by starting the application again, which hands it to the running instance as a deep link.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/credentials.hpp"
#include "account/secret_service_store.hpp"
#include "e2e/app_process.hpp"
#include "e2e/fake_browser.hpp"
#include "kernel/url.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testservice::Reply;

class AccountEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
        bin = home.root / "bin";
        write_fake_browser(bin, service.ca_file(), service.port(), MIREVA_DESKTOP_E2E_BINARY);
    }

    std::string api_url() const { return service.base_url("api.test"); }

    // Runs the application until it has worked through the steps; answers each step's envelope.
    std::vector<json> run_app(const std::vector<std::string>& steps, const std::string& name) {
        Environment environment = home.environment();
        environment["MIREVA_DESKTOP_API_URL"] = api_url();
        environment["PATH"] = bin.string() + ":" + std::getenv("PATH");
        std::vector<std::string> arguments{"--test-ca=" + service.ca_file(), "--test-port=" + std::to_string(service.port())};
        for (const auto& step : steps) arguments.push_back("--step=" + step);
        ChildProcess app(MIREVA_DESKTOP_E2E_BINARY, arguments, environment, home.root / "logs", name);
        auto status = app.wait(120s);
        EXPECT_TRUE(status.has_value()) << name << " did not finish:\n" << app.output() << app.errors();
        EXPECT_EQ(status.value_or(-1), 0) << app.errors();
        std::vector<json> answers;
        std::istringstream lines(app.output());
        std::string line;
        bool done = false;
        while (std::getline(lines, line)) {
            if (line == "done") done = true;
            if (line.rfind("answer ", 0) != 0) continue;
            answers.push_back(json::parse(line.substr(line.find(' ', 7) + 1)));
        }
        EXPECT_TRUE(done) << app.output() << app.errors();
        EXPECT_EQ(answers.size(), steps.size()) << app.output();
        answers.resize(steps.size());
        return answers;
    }

    // The deployment's record in the keyring, as the application saved it.
    json keyring_record() {
        KeychainCredentialStore store(credential_account_text(*Url::parse(api_url())));
        auto secret = store.load_quietly();
        EXPECT_TRUE(secret.ok()) << (secret.ok() ? "" : secret.error());
        if (!secret.ok() || !secret->has_value()) return nullptr;
        return json::parse(**secret);
    }

    std::string workspace(std::size_t index) {
        return service.account(service.default_account_id()).workspaces.at(index).id;
    }

    static constexpr const char* kSignIn[] = {"invoke auth_status", "invoke auth_login", "poll auth_status"};

    PrivateHome home;
    std::filesystem::path bin;
    testservice::TestService service;
};

TEST_F(AccountEndToEndTest, SignInStaysAcrossARestartSwitchesAndSignsOut) {
    auto signing_in = run_app({kSignIn[0], kSignIn[1], kSignIn[2]}, "sign-in");
    EXPECT_EQ(signing_in[0], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(signing_in[1], (json{{"ok", true}, {"value", nullptr}}));
    ASSERT_EQ(signing_in[2]["ok"], true) << signing_in[2];
    EXPECT_EQ(signing_in[2]["value"]["id"], service.default_account_id());
    EXPECT_EQ(signing_in[2]["value"]["desktopEpoch"], 2);
    EXPECT_EQ(service.granted("authorization_code"), 1u);

    json saved = keyring_record();
    ASSERT_TRUE(saved.is_object());
    ASSERT_TRUE(saved["refresh_token"].is_string());
    EXPECT_TRUE(service.refresh_token_active(saved["refresh_token"].get<std::string>()));
    EXPECT_EQ(saved["pending_revocations"], json::array());

    // A new process: the account comes back from the keyring, then the workspace changes and it signs out.
    auto later = run_app({"invoke auth_status",
                          "invoke switch_workspace " + json{{"workspaceId", workspace(1)}}.dump(),
                          "invoke auth_logout",
                          "invoke auth_status"},
                         "restart");
    ASSERT_EQ(later[0]["ok"], true) << later[0];
    EXPECT_EQ(later[0]["value"]["workspaceId"], workspace(0));
    EXPECT_EQ(later[0]["value"]["desktopEpoch"], 1);
    ASSERT_EQ(later[1]["ok"], true) << later[1];
    EXPECT_EQ(later[1]["value"]["workspaceId"], workspace(1));
    EXPECT_EQ(later[1]["value"]["desktopEpoch"], 2);
    EXPECT_EQ(later[2], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(later[3], (json{{"ok", true}, {"value", nullptr}}));

    const auto revoked = service.revoked_tokens();
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_FALSE(service.refresh_token_active(revoked[0]));
    EXPECT_EQ(keyring_record(), (json{{"refresh_token", nullptr}, {"pending_revocations", json::array()}}));
}

TEST_F(AccountEndToEndTest, ARefusedRefreshSignsOutCleanlyAndSignInWorksAgain) {
    auto tokens = service.issue_tokens(service.default_account_id());
    KeychainCredentialStore store(credential_account_text(*Url::parse(api_url())));
    ASSERT_TRUE(store.save(json{{"refresh_token", tokens.refresh_token}, {"pending_revocations", json::array()}}.dump()).ok());
    service.script("POST", std::string(testservice::TestService::kTokenPath), Reply::json(400, R"({"error":"invalid_grant"})"));

    auto answers = run_app({"invoke auth_status", kSignIn[1], kSignIn[2]}, "refused");
    EXPECT_EQ(answers[0], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(answers[1], (json{{"ok", true}, {"value", nullptr}}));
    ASSERT_EQ(answers[2]["ok"], true) << answers[2];
    EXPECT_EQ(answers[2]["value"]["id"], service.default_account_id());
    EXPECT_EQ(answers[2]["value"]["desktopEpoch"], 3);

    json saved = keyring_record();
    ASSERT_TRUE(saved["refresh_token"].is_string());
    EXPECT_NE(saved["refresh_token"], tokens.refresh_token);
}

}  // namespace
}  // namespace mireva::e2e
