// Quitting with work in flight: the test build of the real executable, in a desktop session of its own, is
// quit by SIGTERM or by its own quit (the exit event) while a request it sent is held at the local HTTPS test
// service: a page's `cloud_request`, or the token exchange of a sign-in whose browser came back. It must end
// with status 0 every time, within seconds, without the teardown's give-up line, so each case runs many times.

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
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

enum class Work { cloud_request, sign_in };
enum class Quit { sigterm, exit_event };

struct QuitCase {
    const char* name;
    Work work;
    Quit quit;
};

// gtest prints the case by its name (ctest shows it beside the test).
void PrintTo(const QuitCase& quit_case, std::ostream* out) { *out << quit_case.name; }

// How many times each case runs; a crash or hang that shows once in a few dozen quits still shows here.
int runs_per_case() {
    const char* given = std::getenv("MIREVA_QUIT_RUNS");
    const int runs = given != nullptr ? std::atoi(given) : 0;
    return runs > 0 ? runs : 6;
}

class QuitWithWorkInFlight : public ::testing::TestWithParam<QuitCase> {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
        bin = home.root / "bin";
        write_fake_browser(bin, service.ca_file(), service.port(), MIREVA_DESKTOP_E2E_BINARY);
    }

    std::string api_url() const { return service.base_url("api.test"); }

    void save_record(const json& record) {
        KeychainCredentialStore store(credential_account_text(*Url::parse(api_url())));
        ASSERT_TRUE(store.save(record.dump()).ok());
    }

    // Starts the application with its steps, waits until the held request reached the service, quits it the
    // case's way and checks how it ended.
    void run_once(int run, const std::vector<std::string>& steps, testservice::Gate& held) {
        const QuitCase& quit_case = GetParam();
        Environment environment = home.environment();
        environment["MIREVA_DESKTOP_API_URL"] = api_url();
        environment["PATH"] = bin.string() + ":" + std::getenv("PATH");
        std::vector<std::string> arguments{"--test-ca=" + service.ca_file(),
                                           "--test-port=" + std::to_string(service.port())};
        for (const auto& step : steps) arguments.push_back("--step=" + step);
        const std::string name = std::string(quit_case.name) + "-" + std::to_string(run);
        ChildProcess app(MIREVA_DESKTOP_E2E_BINARY, arguments, environment, home.root / "logs", name);

        // A sign-in reaches the service only after the stand-in browser's second launch has handed the link
        // over, which a busy machine can take over a minute to start.
        ASSERT_TRUE(held.wait_for_arrivals(1, 120s)) << name << ": the request never reached the service\n"
                                                     << app.output() << app.errors() << fake_browser_log(bin);
        app.signal(quit_case.quit == Quit::sigterm ? SIGTERM : SIGUSR2);
        // Quitting ends the held transfer at once; the 5 s drain limit is far below this.
        const auto status = app.wait(30s);
        held.release();
        ASSERT_TRUE(status.has_value()) << name << " did not end after the quit\n" << app.output() << app.errors();
        EXPECT_EQ(*status, 0) << name << "\n" << app.output() << app.errors();
        const std::string errors = app.errors();
        EXPECT_EQ(errors.find("work still running"), std::string::npos) << name << ": the drain gave up\n" << errors;
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << name << "\n" << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << name << "\n" << errors;
        if (quit_case.quit == Quit::exit_event) {
            EXPECT_NE(app.output().find("\ndone\n"), std::string::npos) << name << ": the steps did not end\n"
                                                                        << app.output();
        }
    }

    PrivateHome home;
    std::filesystem::path bin;
    testservice::TestService service;
};

TEST_P(QuitWithWorkInFlight, EndsWithStatusZeroEveryTime) {
    const QuitCase& quit_case = GetParam();
    if (quit_case.work == Work::cloud_request) {
        // Signed in from the keyring; the restored session is the page's first epoch.
        auto tokens = service.issue_tokens(service.default_account_id());
        save_record(json{{"refresh_token", tokens.refresh_token}, {"pending_revocations", json::array()}});
    }
    for (int run = 0; run < runs_per_case() && !HasFatalFailure(); ++run) {
        auto held = std::make_shared<testservice::Gate>();
        Reply reply = Reply::json(200, R"({"held":true})");
        reply.hold_before_head = held;
        std::vector<std::string> steps;
        if (quit_case.work == Work::cloud_request) {
            service.script("GET", "/api/chats", reply);
            const json args = {{"request", {{"method", "GET"}, {"path", "/api/chats"}}}, {"sessionEpoch", 1}};
            steps = {"invoke auth_status", "start cloud_request " + args.dump(), "pause"};
        } else {
            // Signed out at each start; the browser comes back and the code exchange is held.
            save_record(json{{"refresh_token", nullptr}, {"pending_revocations", json::array()}});
            service.script("POST", std::string(testservice::TestService::kTokenPath), reply);
            steps = {"invoke auth_status", "invoke auth_login", "pause"};
        }
        run_once(run, steps, *held);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitWithWorkInFlight,
                         ::testing::Values(QuitCase{"CloudRequestHeldSigterm", Work::cloud_request, Quit::sigterm},
                                           QuitCase{"CloudRequestHeldExitEvent", Work::cloud_request, Quit::exit_event},
                                           QuitCase{"SignInWaitingSigterm", Work::sign_in, Quit::sigterm},
                                           QuitCase{"SignInWaitingExitEvent", Work::sign_in, Quit::exit_event}),
                         [](const ::testing::TestParamInfo<QuitCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace mireva::e2e
