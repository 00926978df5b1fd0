// The main window's launcher layouts: set_launcher_mode and launcher_ready over the fake host and the
// recording native layer, with the watchdog and the presentation's wait shortened to milliseconds.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "app/run_events.hpp"
#include "kernel/text.hpp"
#include "launch_presentation/launch_control.hpp"
#include "launcher/launcher_modes.hpp"
#include "launcher/launcher_window.hpp"
#include "launcher/native_launcher.hpp"
#include "launcher/native_launcher_state.hpp"

namespace mireva::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChanged = "The launcher changed while opening this window. Please try again.";

class LauncherModesTest : public AccountFixture {
protected:
    LauncherModesTest() {
        {
            std::lock_guard lock(app.launcher_state.mutex);
            app.launcher_state.layout = LauncherLayoutState{};
        }
        WindowSpec spec;
        spec.label = "main";
        spec.url = "mireva-app://localhost/";
        EXPECT_TRUE(host.create_window(spec).ok());
        app.launcher_watchdog_delay = 60s;
        app.launch_finish_wait = 5s;
    }

    // Runs a command body as the dispatcher does (a task), pumping the fake main thread until it answers.
    CommandAnswer call(rt::Task<CommandAnswer> task) {
        auto answer = std::make_shared<std::optional<CommandAnswer>>();
        runtime.spawn(
            [](rt::Task<CommandAnswer> inner, std::shared_ptr<std::optional<CommandAnswer>> out) -> rt::Task<void> {
                auto value = co_await std::move(inner);
                *out = std::move(value);
            }(std::move(task), answer));
        EXPECT_TRUE(eventually([&] { return answer->has_value(); }, 10s)) << "the command never answered";
        return answer->has_value() ? std::move(**answer) : CommandAnswer(fail("no answer"));
    }

    CommandAnswer set_mode(const std::string& mode, std::uint64_t revision) {
        return call(set_launcher_mode(app, command_args({{"mode", mode}, {"revision", revision}})));
    }
    CommandAnswer ready(std::uint64_t revision) {
        return call(launcher_ready(app, command_args({{"revision", revision}})));
    }

    LauncherLayoutState layout() {
        std::lock_guard lock(app.launcher_state.mutex);
        return app.launcher_state.layout;
    }
    bool main_visible() { return host.windows.at("main").visible; }

    int count_calls(const std::string& kind) {
        int n = 0;
        for (const auto& c : native_launch_calls()) n += c.kind == kind ? 1 : 0;
        return n;
    }
    bool logged(std::int32_t level, const std::string& text) {
        for (const auto& line : native_log_lines()) {
            if (line.level == level && line.text == text) return true;
        }
        return false;
    }

    // The native launcher holds a snapshot of the current epoch (the agent layout is reachable only then).
    void activate_native_launcher() {
        std::lock_guard lock(app.native_launcher.mutex);
        app.native_launcher.snapshot = NativeLauncherSnapshot{auth->session_epoch(), nlohmann::json::object()};
    }
};

static void expect_null(const CommandAnswer& answer) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(answer->is_null());
}

TEST_F(LauncherModesTest, TheAccountLayoutIsPresentedAndShownWhenThePageIsReady) {
    expect_null(set_mode("account", 10));
    EXPECT_FALSE(main_visible()) << "the window stays invisible until the page has drawn";
    const auto& placed = host.windows.at("main").layout;
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->width, 480);
    EXPECT_EQ(placed->height, 460);
    EXPECT_EQ(placed->x, 480);
    EXPECT_EQ(placed->y, 202);
    EXPECT_EQ(placed->title, "Mireva");
    EXPECT_EQ(layout().phase, LauncherPhase::attached);
    EXPECT_TRUE(logged(0, "Opening the Account window"));

    const auto calls = native_launch_calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, "stop_tracking");
    EXPECT_EQ(calls[1].kind, "begin_for_window");
    EXPECT_EQ(calls[1].placement_key,
              sha256_text_hex("mireva-shell-window-v1\n" + current_api_base_url(*auth).href() + "\naccount"));
    EXPECT_EQ(calls[1].title, "Mireva");
    EXPECT_EQ(calls[2].kind, "attach");
    EXPECT_EQ(calls[2].token, calls[1].token);

    // The fake completes from inside mireva_launch_finish: the completion must not be lost.
    expect_null(ready(10));
    EXPECT_EQ(count_calls("finish"), 1);
    EXPECT_EQ(count_calls("cancel"), 0) << "a completed presentation is not cancelled";
    EXPECT_EQ(layout().phase, LauncherPhase::shown);
    EXPECT_TRUE(layout().shown);
    // A second ready for the shown layout changes nothing.
    expect_null(ready(10));
}

TEST_F(LauncherModesTest, ARefusedPresentationShowsTheWindowWhenThePageIsReady) {
    set_native_launch_refused(true);
    expect_null(set_mode("account", 10));
    EXPECT_EQ(count_calls("attach"), 0) << "nothing to attach without a token";
    EXPECT_FALSE(main_visible());
    expect_null(ready(10));
    EXPECT_TRUE(main_visible());
    EXPECT_EQ(layout().phase, LauncherPhase::shown);
    EXPECT_EQ(count_calls("cancel_all"), 0) << "a refused shell presentation cancels no hosted window's";
}

TEST_F(LauncherModesTest, StaleRevisionsChangeNothing) {
    expect_null(set_mode("account", 10));
    const int begins = count_calls("begin_for_window");
    expect_null(set_mode("account", 10));
    expect_null(set_mode("expanded", 9));
    EXPECT_EQ(count_calls("begin_for_window"), begins);
    EXPECT_EQ(layout().mode, LauncherMode::account);
    activate_native_launcher();
    auto agent = set_mode("agent", 9);
    ASSERT_FALSE(agent.ok());
    EXPECT_EQ(agent.error(), "The launcher changed while opening the agent. Please try again.");
    EXPECT_EQ(layout().phase, LauncherPhase::attached) << "the account presentation is still waiting for its page";
}

TEST_F(LauncherModesTest, TheAgentLayoutNeedsTheNativeLauncher) {
    const auto before = layout();
    auto answer = set_mode("agent", 10);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Sign in and open the native launcher before opening an agent.");
    const auto after = layout();
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.phase, before.phase);
    EXPECT_EQ(after.highest_revision, before.highest_revision);
    EXPECT_TRUE(native_launch_calls().empty());
}

TEST_F(LauncherModesTest, ReadyForAnotherRevisionIsRefused) {
    expect_null(set_mode("account", 10));
    auto answer = ready(11);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), kChanged);
    expect_null(ready(10));
}

TEST_F(LauncherModesTest, TheWatchdogShowsAWindowWhosePageNeverReports) {
    // The watchdog the command arms keeps the fixture's 60 s; this one, run once the command has answered,
    // fires at once. A short delay on the armed one raced the presentation on a busy machine: fired before
    // the attach, it made the command itself fail as changed.
    expect_null(set_mode("account", 10));
    EXPECT_FALSE(main_visible());
    app.launcher_watchdog_delay = 0ms;
    runtime.spawn(launcher_watchdog(app, 10, auth->session_epoch()));
    ASSERT_TRUE(eventually([&] { return main_visible(); }, 5s));
    // The line is written once the main-thread step has answered the watchdog.
    EXPECT_TRUE(eventually(
        [&] { return logged(1, "Showed the window without its animation: it was still hidden after 12 seconds"); }));
    EXPECT_EQ(layout().phase, LauncherPhase::shown);
    EXPECT_EQ(count_calls("cancel"), 1) << "the overlay is cancelled before the window is shown";
    expect_null(ready(10));
}

struct CompletionCase {
    const char* name;
    NativeFinish finish;
};

class LauncherCompletionTest : public LauncherModesTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(LauncherCompletionTest, AFailedPresentationStillShowsTheWindow) {
    app.launch_finish_wait = 100ms;
    set_native_launch_finish(GetParam().finish);
    expect_null(set_mode("account", 10));
    expect_null(ready(10));
    EXPECT_EQ(layout().phase, LauncherPhase::shown);
    if (GetParam().finish == NativeFinish::complete_false) {
        // Ended without the window: shown without the animation.
        EXPECT_TRUE(main_visible());
        EXPECT_TRUE(logged(
            1, "Showed the window without its animation: The window launch was cancelled. Try opening it again."));
        EXPECT_GE(count_calls("cancel"), 1);
    } else {
        // Still drawing after the wait: the native layer is told to show the window at once, and does.
        EXPECT_EQ(count_calls("show_now"), 1);
        EXPECT_EQ(count_calls("cancel"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Completions, LauncherCompletionTest,
                         ::testing::Values(CompletionCase{"False", NativeFinish::complete_false},
                                           CompletionCase{"Never", NativeFinish::held}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A ready that comes after the launcher moved on from its layout is out of date: nothing to finish, no failure.
TEST_F(LauncherModesTest, AnEpochChangeBetweenModeAndReadyLeavesNothingToFinish) {
    expect_null(set_mode("account", 10));
    auth->advance_session_epoch();
    expect_null(ready(10));
    EXPECT_EQ(count_calls("finish"), 0);
    // The reset that follows a session change cancels the parked presentation.
    queue_shell_window_reset(app, auth->session_epoch() - 1);
    EXPECT_EQ(layout().phase, LauncherPhase::none);
    EXPECT_EQ(count_calls("cancel"), 1);
}

// While the page's ready waits for the presentation to end, the application moves on from it: the person closes
// the agent window, a sign-in changes the session, or the signed-in panel's first snapshot takes the account
// window's place. The presentation is called off on purpose, which is nobody's failure: ready answers null and the
// window stays behind the panel. A presentation that ends badly while still wanted fails as before.
class PresentationCalledOffTest;

struct MovedOnCase {
    const char* name;
    const char* mode;
    void (*move_on)(PresentationCalledOffTest& test);
    bool failure;  // the request's own failure: its text is the answer
};

void PrintTo(const MovedOnCase& row, std::ostream* out) { *out << row.name; }

class PresentationCalledOffTest : public LauncherModesTest, public ::testing::WithParamInterface<MovedOnCase> {
public:
    App& application() { return app; }
    AuthService& account() { return *auth; }
    FakeHost& fake_host() { return host; }

protected:
    // Sets the layout of revision 10 and sends the page's ready for it, which waits on the presentation; the
    // answer arrives in the result.
    std::shared_ptr<std::optional<CommandAnswer>> ready_while_presenting(const std::string& mode) {
        set_native_launch_finish(NativeFinish::held);
        if (mode == "agent") {
            // The agent layout is the signed-in account's, reached from the panel.
            with_session([](AuthSession& session) {
                session.profile = nlohmann::ordered_json{{"id", "00000000-0000-4000-8000-000000000001"},
                                                         {"workspaceId", "00000000-0000-4000-8000-000000000002"}};
            });
            activate_native_launcher();
        }
        expect_null(set_mode(mode, 10));
        auto answer = std::make_shared<std::optional<CommandAnswer>>();
        runtime.spawn(
            [](rt::Task<CommandAnswer> inner, std::shared_ptr<std::optional<CommandAnswer>> out) -> rt::Task<void> {
                auto value = co_await std::move(inner);
                *out = std::move(value);
            }(launcher_ready(app, command_args({{"revision", 10}})), answer));
        EXPECT_TRUE(eventually([&] { return count_calls("finish") == 1; })) << "the presentation never began to finish";
        host.windows.at("main").visible = true;  // drawn into view, under the overlay
        return answer;
    }
};

TEST_P(PresentationCalledOffTest, IsNoFailureOfTheRequestThatBeganIt) {
    const MovedOnCase& row = GetParam();
    auto answer = ready_while_presenting(row.mode);
    if (HasFailure()) return;

    row.move_on(*this);
    ASSERT_TRUE(eventually([&] { return answer->has_value(); }, 10s)) << "ready never answered";
    const CommandAnswer& ready_answer = **answer;
    if (row.failure) {
        ASSERT_FALSE(ready_answer.ok());
        EXPECT_EQ(ready_answer.error(), kLaunchCancelledText);
        return;
    }
    expect_null(ready_answer);
    EXPECT_EQ(layout().phase, LauncherPhase::none);
    EXPECT_FALSE(main_visible());
}

const MovedOnCase kTheAgentWindowClosed{"TheAgentWindowClosed", "agent",
                                        [](PresentationCalledOffTest& test) {
                                            bool prevent_close = false;
                                            on_main_window_event(test.application(), kMainWindowLabel,
                                                                 WindowEvent::close_requested, prevent_close);
                                        },
                                        false};
const MovedOnCase kASignInChangedTheSession{"ASignInChangedTheSession", "account",
                                            [](PresentationCalledOffTest& test) {
                                                const auto left = test.account().session_epoch();
                                                test.account().advance_session_epoch();
                                                queue_shell_window_reset(test.application(), left);
                                            },
                                            false};
const MovedOnCase kThePanelsFirstSnapshotTookItsPlace{
    "ThePanelsFirstSnapshotTookItsPlace", "account",
    [](PresentationCalledOffTest& test) {
        LauncherUpdate update;
        update.session_epoch = test.account().session_epoch();
        update.revision = 11;
        update.workspace_name = "Studio";
        ASSERT_TRUE(
            apply_native_launcher_update(test.application(), update, encode_native_launcher_snapshot(update)).ok());
    },
    false};

INSTANTIATE_TEST_SUITE_P(MovesOn, PresentationCalledOffTest,
                         ::testing::Values(kTheAgentWindowClosed, kASignInChangedTheSession,
                                           kThePanelsFirstSnapshotTookItsPlace,
                                           MovedOnCase{"ItEndedWithoutTheWindowWhichCannotBeShown", "account",
                                                       [](PresentationCalledOffTest& test) {
                                                           test.fake_host().failing = {"show_window"};
                                                           complete_held_native_launches(false);
                                                       },
                                                       true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The same moves, made once the presentation has ended with the window in view, while the step that records it as
// shown still waits its turn on the main thread: the person closed the window just then, say.
class PresentationCalledOffAfterItsFinishTest : public PresentationCalledOffTest {
protected:
    // The page's ready for revision 10, held between its presentation's end and the step that records it.
    std::shared_ptr<std::optional<CommandAnswer>> ready_finished_but_not_recorded(const std::string& mode) {
        auto answer = ready_while_presenting(mode);
        if (HasFailure()) return answer;
        EXPECT_EQ(complete_held_native_launches(true), 1);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (host.queued() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(host.queued(), 1u) << "the step that records the finished presentation was never posted";
        EXPECT_FALSE(answer->has_value());
        return answer;
    }
};

TEST_P(PresentationCalledOffAfterItsFinishTest, IsNoFailureEither) {
    auto answer = ready_finished_but_not_recorded(GetParam().mode);
    if (HasFailure()) return;
    GetParam().move_on(*this);
    ASSERT_TRUE(eventually([&] { return answer->has_value(); }, 10s)) << "ready never answered";
    expect_null(**answer);
    EXPECT_EQ(layout().phase, LauncherPhase::none);
    EXPECT_FALSE(main_visible());
    EXPECT_EQ(count_calls("finish"), 1);
}

INSTANTIATE_TEST_SUITE_P(MovesOn, PresentationCalledOffAfterItsFinishTest,
                         ::testing::Values(kTheAgentWindowClosed, kASignInChangedTheSession,
                                           kThePanelsFirstSnapshotTookItsPlace),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A newer layout that came in at that moment keeps its own presentation: the late step leaves it alone.
TEST_F(PresentationCalledOffAfterItsFinishTest, ANewerLayoutKeepsItsOwnPresentation) {
    auto answer = ready_finished_but_not_recorded("account");
    if (HasFailure()) return;
    auto newer = apply_launcher_mode(app, LauncherMode::account, 11, auth->session_epoch());
    ASSERT_TRUE(newer.ok()) << newer.error();
    ASSERT_TRUE(newer->has_value()) << "the newer layout began no presentation";
    ASSERT_TRUE(eventually([&] { return answer->has_value(); }, 10s)) << "ready never answered";
    expect_null(**answer);
    EXPECT_EQ(layout().phase, LauncherPhase::presenting);
    EXPECT_EQ(layout().generation, std::optional<std::uint64_t>(11));
    std::lock_guard lock(app.launcher_state.parked_mutex);
    ASSERT_TRUE(app.launcher_state.parked.has_value()) << "the newer layout's presentation was dropped";
    EXPECT_EQ(app.launcher_state.parked->generation, 11u);
}

TEST_F(LauncherModesTest, AWindowClosedBeforeItsPageReportedReadyLeavesNothingToFinish) {
    expect_null(set_mode("account", 10));
    bool prevent_close = false;
    on_main_window_event(app, kMainWindowLabel, WindowEvent::close_requested, prevent_close);
    expect_null(ready(10));
    EXPECT_EQ(count_calls("finish"), 0);
    EXPECT_EQ(layout().phase, LauncherPhase::none);
    EXPECT_FALSE(main_visible());
}

TEST_F(LauncherModesTest, AccountAgainWhileVisibleOnlyShowsAndFocuses) {
    set_native_launch_refused(true);
    expect_null(set_mode("account", 10));
    expect_null(ready(10));
    const auto begins = count_calls("begin_for_window");
    host.journal.clear();
    expect_null(set_mode("account", 11));
    EXPECT_EQ(count_calls("begin_for_window"), begins);
    EXPECT_EQ(host.journal, (std::vector<std::string>{"show_window main"}));
    EXPECT_EQ(layout().phase, LauncherPhase::shown);
}

TEST_F(LauncherModesTest, DockedLayoutsArePlacedOrHiddenBehindTheNativeLauncher) {
    expect_null(set_mode("expanded", 10));
    const auto& placed = host.windows.at("main").layout;
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->width, 420);
    EXPECT_EQ(placed->x, 12);
    EXPECT_TRUE(placed->keep_above);
    EXPECT_EQ(layout().phase, LauncherPhase::none);
    EXPECT_TRUE(native_launch_calls().size() == 1u && native_launch_calls()[0].kind == "stop_tracking");

    host.windows.at("main").visible = true;
    activate_native_launcher();
    expect_null(set_mode("collapsed", 11));
    EXPECT_FALSE(main_visible());
    EXPECT_EQ(layout().mode, LauncherMode::collapsed);
}

TEST_F(LauncherModesTest, ANewerLayoutSupersedesAPresentationInFlight) {
    expect_null(set_mode("account", 10));
    const auto token = native_launch_calls()[1].token;
    expect_null(set_mode("expanded", 11));
    expect_null(ready(10));
    EXPECT_EQ(count_calls("finish"), 0);
    bool cancelled = false;
    for (const auto& c : native_launch_calls()) cancelled |= c.kind == "cancel" && c.token == token;
    EXPECT_TRUE(cancelled) << "the superseded presentation is cancelled";
    EXPECT_EQ(count_calls("cancel_all"), 0);
}

TEST_F(LauncherModesTest, AShellCancelBeforeTheTokenIsKnownCancelsEveryPresentation) {
    {
        std::lock_guard lock(app.launcher_state.parked_mutex);
        app.launcher_state.parked = ParkedShellLaunch{};
        app.launcher_state.parked->ticket =
            new_launch_ticket(app.launcher_state.launch_generation, auth->session_epoch());
    }
    const auto before = app.launcher_state.launch_generation->load();
    cancel_shell_launch(app);
    host.run_posted();
    EXPECT_EQ(app.launcher_state.launch_generation->load(), before + 1);
    EXPECT_EQ(count_calls("cancel_all"), 1);
    // Nothing parked: the counter still moves, so a presentation in flight fails its next check.
    cancel_shell_launch(app);
    EXPECT_EQ(app.launcher_state.launch_generation->load(), before + 2);
    EXPECT_EQ(count_calls("cancel_all"), 1);
}

TEST_F(LauncherModesTest, AScaleChangeReportedFromInsideAStepThatHoldsTheLayoutIsSkippedNotLockedTwice) {
    // Showing the main window makes the host report a new scale factor at once, while the step that shows it
    // still holds the layout state; the follow-up runs inline on the same thread.
    int reports = 0;
    host.while_showing = [&](const std::string& label) {
        ++reports;
        bool prevent = false;
        on_main_window_event(app, label, WindowEvent::scale_factor_changed, prevent);
        queue_shell_window_reset(app, std::nullopt);
    };
    auto placements = [&] { return std::count(host.journal.begin(), host.journal.end(), "apply_window_layout main"); };
    auto shown = show_main_if_nothing_shown(app);
    ASSERT_TRUE(shown.ok());
    EXPECT_TRUE(*shown);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(placements(), 1) << "only the step's own placement";
    EXPECT_TRUE(main_visible()) << "the reset from inside the step hid the window it was showing";

    // The same report outside any step places the window.
    host.while_showing = nullptr;
    bool prevent = false;
    on_main_window_event(app, "main", WindowEvent::scale_factor_changed, prevent);
    EXPECT_EQ(placements(), 2);
}

TEST_F(LauncherModesTest, TheStartupWatchdogShowsTheMainWindowOnlyWhenNothingWasShown) {
    auto shown = show_main_if_nothing_shown(app);
    ASSERT_TRUE(shown.ok());
    EXPECT_TRUE(*shown);
    EXPECT_TRUE(main_visible());
    host.windows.at("main").visible = false;
    {
        std::lock_guard lock(app.launcher_state.mutex);
        app.launcher_state.layout.shown = true;
    }
    shown = show_main_if_nothing_shown(app);
    ASSERT_TRUE(shown.ok());
    EXPECT_FALSE(*shown);
    EXPECT_FALSE(main_visible());
}

}  // namespace
}  // namespace mireva::test
