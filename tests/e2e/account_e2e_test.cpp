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
#include "api/api_proxy.hpp"
#include "api/cloud_commands.hpp"
#include "e2e/app_process.hpp"
#include "e2e/test_build.hpp"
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
    }

    std::string api_url() const { return service.base_url("api.test"); }

    // Runs the application until it has worked through the steps; answers each step's envelope.
    std::vector<json> run_app(const std::vector<std::string>& steps, const std::string& name) {
        return build.run_steps(steps, name, &last_errors);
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
    std::string last_errors;  // the standard error of the last run, for failure messages
    testservice::TestService service;
    TestBuild build{service, home};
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
    auto later = run_app({"invoke auth_status", "invoke switch_workspace " + json{{"workspaceId", workspace(1)}}.dump(),
                          "invoke auth_logout", "invoke auth_status"},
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
    ASSERT_TRUE(save_credential_record(api_url(), signed_in_record(tokens.refresh_token)));
    service.script("POST", std::string(testservice::TestService::kTokenPath),
                   Reply::json(400, R"({"error":"invalid_grant"})"));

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

// The API proxy from the application's own page: the page's invoke goes through the real scheme origin, the
// real WebKit bridge and the real core to the service, and what the service answers comes back to the page.
TEST_F(AccountEndToEndTest, TheMainPageReachesTheApiAndItsFilesThroughTheProxy) {
    service.route("POST", "/api/llm/v2/chat/responses", [this](const testservice::ServiceRequest& request) {
        const std::string* authorization = request.header("Authorization");
        const bool signed_in = authorization != nullptr && authorization->starts_with("Bearer ") &&
                               service.access_token_active(authorization->substr(7));
        if (!signed_in) return Reply::json(401, R"({"error":"invalid_token"})");
        Reply reply = Reply::json(
            201, json{{"method", request.method}, {"target", request.target}, {"received", request.body}}.dump());
        reply.headers.push_back({"X-Echo", "yes"});
        return reply;
    });
    const std::string file("\x89PNG\r\n\x1a\n\0\xff", 10);
    service.route("GET", "/api/llm/v2/chat/files/f1/download", [this](const testservice::ServiceRequest&) {
        return Reply::json(200,
                           json{{"url", "https://storage.test:" + std::to_string(service.port()) + "/obj/f1"}}.dump());
    });
    service.script("GET", "/obj/f1", Reply::text(200, file, "image/png"));

    // Signing in moves the session epoch to 2 (see the first test); the page passes the epoch it knows.
    const json body = {{"input", "caf\u00e9 \"quoted\" </script>"}, {"n", 3}, {"list", {1, nullptr, true}}};
    auto answers = run_app(
        {kSignIn[0], kSignIn[1], kSignIn[2],
         "invoke cloud_request " +
             json{{"request", {{"method", "POST"}, {"path", "/api/llm/v2/chat/responses?stream=0"}, {"body", body}}},
                  {"sessionEpoch", 2}}
                 .dump(),
         "invoke cloud_request " +
             json{{"request", {{"method", "POST"}, {"path", "/api/auth/session"}}}, {"sessionEpoch", 2}}.dump(),
         "invoke cloud_asset " + json{{"path", "/api/llm/v2/chat/files/f1/download"}, {"sessionEpoch", 2}}.dump(),
         "invoke cloud_request " +
             json{{"request", {{"method", "GET"}, {"path", "/api/chats"}}}, {"sessionEpoch", 1}}.dump()},
        "proxy");
    ASSERT_EQ(answers[2]["ok"], true) << answers[2];
    ASSERT_EQ(answers[2]["value"]["desktopEpoch"], 2);

    // Page to service: the method, the path with its query and the body as JSON.
    const auto sent = service.requests_to("/api/llm/v2/chat/responses");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/api/llm/v2/chat/responses?stream=0");
    EXPECT_EQ(json::parse(sent[0].body), body);
    // Service to page: the status, the content type and the body text as the service sent them.
    const json& answered = answers[3];
    ASSERT_EQ(answered["ok"], true) << answered;
    EXPECT_EQ(answered["value"]["status"], 201);
    EXPECT_EQ(answered["value"]["content_type"], "application/json");
    ASSERT_TRUE(answered["value"]["body"].is_string()) << answered;
    EXPECT_EQ(
        json::parse(answered["value"]["body"].get<std::string>()),
        (json{{"method", "POST"}, {"target", "/api/llm/v2/chat/responses?stream=0"}, {"received", sent[0].body}}));

    // A native account route never leaves through the proxy; the page gets the refusal as its error.
    EXPECT_EQ(answers[4], (json{{"ok", false}, {"error", kNotDesktopRouteText}}));
    EXPECT_TRUE(service.requests_to("/api/auth/session").empty());

    // The file: its bytes reach the page in Base64 with the storage's content type; the storage host got
    // no credential of ours.
    ASSERT_EQ(answers[5]["ok"], true) << answers[5] << [&] {
        std::string log;
        for (const auto& request : service.requests())
            log += "\n" + request.method + " " + request.host + request.target;
        return log + "\n" + last_errors;
    }();
    EXPECT_EQ(answers[5]["value"], (json{{"data", "iVBORw0KGgoA/w=="}, {"content_type", "image/png"}}));
    const auto stored = service.requests_to("/obj/f1");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].header("Authorization"), nullptr);

    // A page that still holds an old session epoch is told to ask again; nothing is sent.
    EXPECT_EQ(answers[6], (json{{"ok", false}, {"error", kAccountChangedRetryText}}));
    EXPECT_TRUE(service.requests_to("/api/chats").empty());
}

}  // namespace
}  // namespace mireva::e2e
