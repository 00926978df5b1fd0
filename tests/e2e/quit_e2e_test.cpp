// Quitting with work in flight: the test build of the real executable, in a desktop session and on an X
// server of its own, is quit while something is under way, by SIGTERM, SIGINT or its own quit (the exit event,
// as the menu's Quit and the driver's end reach it):
//   - a page's `cloud_request`, or the token exchange of a sign-in whose browser came back, held at the local
//     HTTPS test service;
//   - a native confirmation (a connect link's "Connect to b.example?") that nobody answers: the quit ends it as
//     its Cancel, so nothing is added;
//   - a mini-app window that waits for its guest, and one whose launch presentation is on screen (with a
//     compositor, so it is animated);
//   - a keyring unlock prompt that blocks a read: the drain gives up after 5 s and says so.
// It must end with status 0 every time, within seconds, and without the teardown's give-up line except where
// giving up is the documented end, so each case runs several times. Built with sanitizers (MIREVA_E2E_SANITIZED),
// the program quit is the sanitizer build of the test build, and a report of theirs fails the case, as it fails
// every test whose child process printed one (ChildProcess); faults planted at quit show that it does. An abort
// planted at quit fails the test in every build, in the application the test ended and in the stand-in browser's
// copy alike.

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/app_process.hpp"
#include "e2e/app_screen.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/fake_browser.hpp"
#include "e2e/keyring_session.hpp"
#include "e2e/test_build.hpp"
#include "e2e/x11_probe.hpp"
#include "testservice/fennelwick_packages.hpp"
#include "testservice/fennelwick_state.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testservice::Reply;

enum class Work { cloud_request, sign_in, native_prompt, guest_waiting, presenting, keyring_prompt };
enum class Quit { sigterm, sigint, exit_event };

struct QuitCase {
    const char* name;
    Work work;
    Quit quit;
    int runs;  // how many times it runs (MIREVA_QUIT_RUNS overrides it)
};

// gtest prints the case by its name (ctest shows it beside the test).
void PrintTo(const QuitCase& quit_case, std::ostream* out) { *out << quit_case.name; }

constexpr const char* kBoard = "3f6c1d2e-8a4b-4c5d-9e7f-0a1b2c3d4e5f";
constexpr const char* kSilent = "c4d5e6f7-0819-4a2b-8c3d-4e5f60718293";
constexpr const char* kGiveUp = "Quit with work still running after 5 s; ending without tearing it down";
constexpr const char* kConnectLink = "com.halvoranlabs.mireva.desktop://connect?url=https%3A%2F%2Fb.example%2F";

int runs_of(const QuitCase& quit_case) {
    const char* given = std::getenv("MIREVA_QUIT_RUNS");
    const int runs = given != nullptr ? std::atoi(given) : 0;
    return runs > 0 ? runs : quit_case.runs;
}

class QuitWithWorkInFlight : public ::testing::TestWithParam<QuitCase> {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
        ASSERT_TRUE(probe.connected()) << "needs an X display";
    }

    // xcompmgr does not catch SIGTERM: the signal ends it.
    void TearDown() override {
        if (compositor) {
            EXPECT_TRUE(compositor->end_by(SIGTERM, 20s, 128 + SIGTERM));
        }
    }

    std::string api_url() const { return service.base_url("api.test"); }

    // What each case sets up once: the account's state in the keyring, the service's mini-apps, the compositor.
    void prepare(Work work) {
        switch (work) {
            case Work::cloud_request:
            case Work::guest_waiting:
            case Work::presenting: {
                // Signed in from the keyring; the restored session is the page's first epoch.
                const auto tokens = service.issue_tokens(service.default_account_id());
                ASSERT_TRUE(save_credential_record(api_url(), signed_in_record(tokens.refresh_token)));
                packages.set(kBoard, testservice::FennelwickState::mini_app());
                packages.set(kSilent, testservice::FennelwickState::silent_mini_app());
                break;
            }
            case Work::keyring_prompt:
                // The unlock dialog needs the display; the read behind it is the sign-in's, which asks to unlock.
                ASSERT_TRUE(share_display_with_activated_services());
                ASSERT_TRUE(lock_default_collection()) << "the keyring could not be locked";
                break;
            case Work::sign_in:
            case Work::native_prompt: break;
        }
        if (work == Work::presenting) {
            // The animated presentation needs a compositor, which this test's own X server may run.
            compositor.emplace("xcompmgr", std::vector<std::string>{}, home.environment(), home.root / "logs",
                               "xcompmgr");
            ASSERT_TRUE(eventually([&] { return probe.composited(); }, 20s)) << "xcompmgr did not start compositing";
        }
    }

    // The work of one run started: its steps, its arguments, and what is held at the service.
    struct Started {
        std::vector<std::string> arguments;
        std::shared_ptr<testservice::Gate> held;
        std::size_t silent_reads_before = 0;
    };

    // The silent guest's reads of its state: it has started once one more arrived.
    std::size_t silent_reads() const {
        return service.requests_to(std::string("/api/fennelwick-state/") + kSilent + "/user").size();
    }

    Started begin(Work work) {
        Started started;
        const auto steps = [&](std::initializer_list<std::string> list) {
            for (const auto& step : list) started.arguments.push_back("--step=" + step);
        };
        const auto hold = [&](const char* method, const std::string& path) {
            started.held = std::make_shared<testservice::Gate>();
            Reply reply = Reply::json(200, R"({"held":true})");
            reply.hold_before_head = started.held;
            service.script(method, path, reply);
        };
        const json epoch = {{"sessionEpoch", "$desktopEpoch"}};
        switch (work) {
            case Work::cloud_request: {
                hold("GET", "/api/chats");
                const json args = {{"request", {{"method", "GET"}, {"path", "/api/chats"}}}, {"sessionEpoch", 1}};
                steps({"invoke auth_status", "start cloud_request " + args.dump(), "pause"});
                break;
            }
            case Work::sign_in:
                // Signed out at each start; the browser comes back and the code exchange is held.
                EXPECT_TRUE(save_credential_record(
                    api_url(), {{"refresh_token", nullptr}, {"pending_revocations", json::array()}}));
                hold("POST", std::string(testservice::TestService::kTokenPath));
                steps({"invoke auth_status", "invoke auth_login", "pause"});
                break;
            case Work::native_prompt:
                // The link this launch was opened with asks for the confirmation once the main window exists.
                started.arguments.push_back(kConnectLink);
                steps({"pause"});
                break;
            case Work::guest_waiting: {
                started.silent_reads_before = silent_reads();
                json open = {{"fennelwickId", kSilent}, {"title", "Silent"}};
                open.update(epoch);
                steps({"poll auth_status", "set-start-wait 120000", "start open_fennelwick " + open.dump(), "pause"});
                break;
            }
            case Work::presenting: {
                json open = {{"fennelwickId", kBoard}, {"title", "Board"}};
                open.update(epoch);
                // Drawn from the launcher panel, the presentation is animated (without an anchor on screen a new
                // window simply appears): the open waits until the panel shows.
                started.arguments.push_back("--watch-launch");
                started.arguments.push_back("--watch-menu");
                steps({"poll auth_status", "pause", "start open_fennelwick " + open.dump(), "pause"});
                break;
            }
            case Work::keyring_prompt: steps({"start auth_login", "pause"}); break;
        }
        return started;
    }

    // Waits until the case's work is under way in the running application; a failure says what never came.
    void await_work(Work work, const Started& started, ChildProcess& app, const std::string& name) {
        const auto context = [&] { return name + "\n" + app.output() + app.errors(); };
        switch (work) {
            case Work::cloud_request:
            case Work::sign_in:
                // A sign-in reaches the service only after the stand-in browser's second launch has handed the
                // link over, which a busy machine can take over a minute to start.
                ASSERT_TRUE(started.held->wait_for_arrivals(1, within_test_time(120s)))
                    << "the request never reached the service: " << context() << fake_browser_log(build.bin());
                break;
            case Work::native_prompt:
                ASSERT_TRUE(eventually(
                    [&] {
                        for (const auto& window : probe.windows_of(app.pid()))
                            if (window.mapped && window.title != "Mireva") return true;
                        return false;
                    },
                    90s))
                    << "no confirmation appeared: " << context();
                break;
            case Work::guest_waiting:
                ASSERT_TRUE(eventually([&] { return silent_reads() > started.silent_reads_before; }, 120s))
                    << "the silent guest never ran: " << context();
                break;
            case Work::presenting:
                ASSERT_TRUE(
                    eventually([&] { return last_driver_line(app.output(), "screen")["panel"].is_object(); }, 120s))
                    << "the launcher panel never showed: " << context();
                app.end_pause();
                ASSERT_TRUE(
                    eventually([&] { return app.output().find("launch-overlay 1") != std::string::npos; }, 120s))
                    << "no launch presentation was seen on screen: " << context();
                break;
            case Work::keyring_prompt:
                unlock_dialog = wait_for_unlock_dialog(probe, 90s);
                ASSERT_TRUE(unlock_dialog) << "no unlock dialog appeared: " << context();
                break;
        }
    }

    void run_once(int run) {
        const QuitCase& quit_case = GetParam();
        const std::string name = std::string(quit_case.name) + "-" + std::to_string(run);
        Started started = begin(quit_case.work);
        ChildProcess app = build.start(started.arguments, name);
        await_work(quit_case.work, started, app, name);
        if (HasFatalFailure()) {
            if (started.held) started.held->release();
            return;
        }

        // Quitting ends transfers and prompts at once; the drain's 5 s limit is far below this.
        const auto ended = [&] {
            switch (quit_case.quit) {
                case Quit::sigterm: return app.terminate(30s);
                case Quit::sigint: return app.end_by(SIGINT, 30s);
                case Quit::exit_event: app.end_pause(); return app.ends_with(0, 30s);
            }
            return ::testing::AssertionResult(::testing::AssertionFailure() << "no such quit");
        }();
        if (started.held) started.held->release();
        ASSERT_TRUE(ended) << name << "\n" << app.output();
        const std::string log = log_of(app);
        if (quit_case.work == Work::keyring_prompt) {
            EXPECT_NE(log.find(kGiveUp), std::string::npos) << name << ": the drain did not give up\n" << log;
            // The dialog outlives the program that asked; closed, the next run's read asks anew.
            probe.request_close(unlock_dialog->id);
            EXPECT_TRUE(eventually([&] { return !wait_for_unlock_dialog(probe, 0ms); }, 20s))
                << "the unlock dialog did not close";
        } else {
            EXPECT_EQ(log.find(kGiveUp), std::string::npos) << name << ": the drain gave up\n" << log;
        }
        if (quit_case.quit == Quit::exit_event) {
            EXPECT_NE(app.output().find("\ndone\n"), std::string::npos) << name << ": the steps did not end\n"
                                                                        << app.output();
        }
        if (quit_case.work == Work::native_prompt) {
            // The prompt ended as its Cancel: b.example was not added.
            const auto saved = home.root / "data" / "com.halvoranlabs.mireva.desktop" / "deployments.json";
            EXPECT_EQ(read_text_file(saved).find("b.example"), std::string::npos) << read_text_file(saved);
        }
    }

    X11Probe probe;
    PrivateHome home;
    testservice::TestService service;
    testservice::FennelwickPackages packages{service};
    testservice::FennelwickState state{service};
    TestBuild build{service, home};
    std::optional<ChildProcess> compositor;
    std::optional<X11Window> unlock_dialog;  // the keyring's, for the run under way
};

TEST_P(QuitWithWorkInFlight, EndsWithStatusZeroEveryTime) {
    const QuitCase& quit_case = GetParam();
    prepare(quit_case.work);
    for (int run = 0; run < runs_of(quit_case) && !HasFatalFailure(); ++run) run_once(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuitWithWorkInFlight,
    ::testing::Values(QuitCase{"CloudRequestHeldSigterm", Work::cloud_request, Quit::sigterm, 6},
                      QuitCase{"CloudRequestHeldExitEvent", Work::cloud_request, Quit::exit_event, 6},
                      QuitCase{"SignInWaitingSigterm", Work::sign_in, Quit::sigterm, 6},
                      QuitCase{"SignInWaitingExitEvent", Work::sign_in, Quit::exit_event, 6},
                      QuitCase{"NativeConfirmationUpSigterm", Work::native_prompt, Quit::sigterm, 3},
                      QuitCase{"NativeConfirmationUpSigint", Work::native_prompt, Quit::sigint, 3},
                      QuitCase{"NativeConfirmationUpExitEvent", Work::native_prompt, Quit::exit_event, 3},
                      QuitCase{"MiniAppWaitingForItsGuestSigterm", Work::guest_waiting, Quit::sigterm, 3},
                      QuitCase{"MiniAppWaitingForItsGuestExitEvent", Work::guest_waiting, Quit::exit_event, 3},
                      QuitCase{"MiniAppPresentingSigterm", Work::presenting, Quit::sigterm, 3},
                      QuitCase{"KeyringUnlockPromptBlocksTheDrainSigterm", Work::keyring_prompt, Quit::sigterm, 2}),
    [](const ::testing::TestParamInfo<QuitCase>& param_info) { return std::string(param_info.param.name); });

// An abort as the test build quits on SIGTERM, after everything a test waits for (what a failed main-thread check,
// g_error or std::terminate end in): the check of how the application ended that every test quitting it makes
// (ChildProcess::terminate) fails, in every build.
TEST(QuitWithAPlantedAbort, FailsTheTestThatEndedTheApplication) {
    PrivateHome home;
    testservice::TestService service;
    TestBuild build{service, home};
    // In place, so that the test can end it inside the expectation below.
    std::optional<ChildProcess> app;
    app.emplace(MIREVA_DESKTOP_E2E_BINARY,
                build.arguments({"--test-fault-at-exit=abort", "--step=invoke auth_status", "--step=pause"}),
                build.environment(), home.root / "logs", "abort");
    ASSERT_TRUE(eventually([&] { return !step_answers(app->output()).empty(); }, 120s))
        << "the steps never began\n"
        << app->output() << app->errors();
#ifdef MIREVA_E2E_SANITIZED
    // AddressSanitizer's handler reports the abort (handle_abort=1, as the sanitized stage runs) and ends the
    // process with its own status; its report fails the test as well.
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(app->terminate(60s)), "ended with status 1 after SIGTERM");
    EXPECT_NONFATAL_FAILURE(app.reset(), "ERROR: AddressSanitizer: ABRT");
#else
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(app->terminate(60s)), "ended with status 134 after SIGTERM (signal 6");
#endif
}

// The same abort in the copy of the application that the stand-in browser starts to hand a sign-in's redirect over,
// once it has handed the link over: the copy's end fails the test whose sign-in started it.
TEST(QuitWithAPlantedAbort, InTheStandInBrowsersCopyFailsTheTestThatStartedIt) {
    PrivateHome home;
    testservice::TestService service;
    std::optional<TestBuild> build;
    build.emplace(service, home);
    write_fake_browser(build->bin(), service.ca_file(), {{"api.test", service.port()}}, MIREVA_DESKTOP_E2E_BINARY,
                       {"--test-fault-at-exit=abort"});
    const auto answers = build->run_steps({"invoke auth_login", "poll auth_status"}, "browser-copy");
    ASSERT_EQ(answers[1]["value"]["id"], service.default_account_id()) << answers[1] << fake_browser_log(build->bin());
#ifdef MIREVA_E2E_SANITIZED
    EXPECT_NONFATAL_FAILURE(build.reset(), "ended with status 1,");
#else
    EXPECT_NONFATAL_FAILURE(build.reset(), "ended with status 134,");
#endif
}

#ifdef MIREVA_E2E_SANITIZED
// The check of every child process (ChildProcess) reads what the sanitizers write to its standard error; it can
// only fail when the program quit really is instrumented and its reports arrive there.
TEST(QuitSanitizerBuild, TheTestBuildQuitIsInstrumentedAndItsReportsReachItsStandardError) {
    PrivateHome home;
    Environment environment = home.environment();
    environment["ASAN_OPTIONS"] = "help=1";
    // An unreadable step ends the program before it starts the application.
    ChildProcess app(MIREVA_DESKTOP_E2E_BINARY, {"--step=unreadable"}, environment, home.root / "logs", "help");
    ASSERT_TRUE(app.ends_with(2, 60s));
    EXPECT_NE(app.errors().find("Available flags for AddressSanitizer"), std::string::npos) << app.errors();
}

// A fault committed as the test build quits on SIGTERM, after everything a test waits for: the process's end fails
// the test with the sanitizer's report (and the sanitizer's own handler reports a crash; the test build's own
// would print a bare stack).
struct PlantedFault {
    const char* name;
    const char* option;  // --test-fault-at-exit=<option>
    const char* report;  // what the report says
};

void PrintTo(const PlantedFault& fault, std::ostream* out) { *out << fault.name; }

class QuitSanitizerBuildPlanted : public ::testing::TestWithParam<PlantedFault> {
protected:
    PrivateHome home;
    testservice::TestService service;
    TestBuild build{service, home};
};

TEST_P(QuitSanitizerBuildPlanted, AReportAtQuitFailsTheTest) {
    const PlantedFault& fault = GetParam();
    // In place, so that the test can end it inside the expectation below.
    std::optional<ChildProcess> app;
    app.emplace(MIREVA_DESKTOP_E2E_BINARY,
                build.arguments(
                    {std::string("--test-fault-at-exit=") + fault.option, "--step=invoke auth_status", "--step=pause"}),
                build.environment(), home.root / "logs", fault.name);
    ASSERT_TRUE(eventually([&] { return !step_answers(app->output()).empty(); }, 120s))
        << "the steps never began\n"
        << app->output() << app->errors();
    // The sanitizer ends the process with its own status; its report fails the test as well.
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(app->terminate(60s)), "ended with status 1 after SIGTERM");
    EXPECT_NONFATAL_FAILURE(app.reset(), fault.report);
}

// The copy of the application that the stand-in browser starts to hand the sign-in's redirect over is the
// sanitized build too, and a report in its standard error fails the test whose sign-in started it: here a fault
// planted in that copy alone, which quits once it has handed the link over.
TEST(QuitSanitizerBuild, AReportInTheStandInBrowsersCopyFailsTheTest) {
    PrivateHome home;
    testservice::TestService service;
    std::optional<TestBuild> build;
    build.emplace(service, home);
    write_fake_browser(build->bin(), service.ca_file(), {{"api.test", service.port()}}, MIREVA_DESKTOP_E2E_BINARY,
                       {"--test-fault-at-exit=use-after-free"});
    const auto answers = build->run_steps({"invoke auth_login", "poll auth_status"}, "browser-copy");
    ASSERT_EQ(answers[1]["value"]["id"], service.default_account_id()) << answers[1] << fake_browser_log(build->bin());
    EXPECT_NONFATAL_FAILURE(build.reset(), "heap-use-after-free");
}

INSTANTIATE_TEST_SUITE_P(
    QuitSanitizerBuild, QuitSanitizerBuildPlanted,
    ::testing::Values(PlantedFault{"UseAfterFree", "use-after-free", "heap-use-after-free"},
                      PlantedFault{"SignedOverflow", "signed-overflow", "runtime error: signed integer overflow"},
                      PlantedFault{"WildRead", "wild-read", "SEGV on unknown address"}),
    [](const ::testing::TestParamInfo<PlantedFault>& param_info) { return std::string(param_info.param.name); });
#endif

}  // namespace
}  // namespace mireva::e2e
