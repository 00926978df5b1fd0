/*
 * Tests how the application answers run events, later launches, deep links and main-window events
 * on the fake host. RunEventsTest sets the application up before each test, counts null-payload
 * "desktop-account-open" events sent to the main window (how a reopen or a finished sign-in
 * callback shows up) and reads the text the sign-in callback leaves under its mutex. The deep-link
 * tests compare the first-launch path (launch_deep_links, then deliver_launch_deep_links) with a
 * later launch through single_instance_callback, and check the helpers that filter arguments,
 * validate event payloads and route a link. The window tests check that closing "main" hides it
 * and resets the launcher layout, and that a shell reset acts only for the layout's own epoch.
 */
#include "app/run_events.hpp"
#include "account/auth_service.hpp"
#include "app/setup.hpp"
#include "launcher/launcher_window.hpp"
#include "shell_fixture.hpp"
#include "support/block_on.hpp"

namespace mireva::test {
namespace {

class RunEventsTest : public ShellFixture {
protected:
    // Every test here needs the auth service, launcher state and main window that setup creates,
    // so a failed setup stops the test at once.
    void SetUp() override { ASSERT_TRUE(setup_app(app).ok()); }

    // Only events to "main" with a null payload count, so events to other windows, or ones
    // carrying data, never inflate the total.
    std::size_t account_open_events() {
        std::size_t count = 0;
        for (const auto& event : host.events()) {
            if (event.label == "main" && event.event == "desktop-account-open" && event.payload.is_null()) ++count;
        }
        return count;
    }

    // The callback writes this text from the runtime, so it is read under the same mutex to avoid
    // a race.
    std::optional<std::string> callback_error() {
        std::lock_guard lock(app.callback_error.mutex);
        return app.callback_error.text;
    }
};

TEST_F(RunEventsTest, AReopenShowsTheLivePanelOrElseTellsTheMainPage) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> snapshot_epoch;  // relative to the current epoch: 0 = current
        bool panel_shown;
    };
    // Traced with a session epoch of 1: a relative 0 stores epoch 1, which matches and shows the
    // panel; a relative 1 stores epoch 0, which is stale, so the main page is told instead.
    const Case cases[] = {
        {"no snapshot", std::nullopt, false},
        {"snapshot of the current epoch", 0, true},
        {"snapshot of an older epoch", 1, false},
    };
    for (const auto& c : cases) {
        // Clears the fake native layer, so panel show calls from one case do not carry into the
        // next; host events are not cleared, hence the count taken before.
        reset_native_fake();
        const std::size_t events_before = account_open_events();
        {
            // The snapshot is swapped under the lock that on_run_event reads it under.
            std::lock_guard lock(app.native_launcher.mutex);
            if (c.snapshot_epoch) {
                app.native_launcher.snapshot =
                    NativeLauncherSnapshot{app.auth->session_epoch() - *c.snapshot_epoch, nullptr};
            } else {
                app.native_launcher.snapshot.reset();
            }
        }
        on_run_event(app, RunEvent::reopen);
        // Exactly one of the two outcomes happens in each case: one panel show, or one
        // account-open event.
        EXPECT_EQ(native_notch_show_calls(), c.panel_shown ? 1 : 0) << c.name;
        EXPECT_EQ(account_open_events() - events_before, c.panel_shown ? 0u : 1u) << c.name;
    }
}

TEST_F(RunEventsTest, ALaterLaunchWithoutUrlArgumentsIsAReopen) {
    // Neither list holds a URL of the application's scheme (flags, a path and an https URL are
    // ignored), so each launch counts as a reopen with one account-open event, and no callback
    // runs to leave an error.
    single_instance_callback(app, {});
    single_instance_callback(app, {"--foo", "/tmp/file.txt", "https://example.com/"});
    EXPECT_EQ(account_open_events(), 2u);
    EXPECT_FALSE(callback_error().has_value());
}

TEST_F(RunEventsTest, ALaterLaunchWithAUrlOfTheApplicationsSchemeDeliversItAsADeepLink) {
    // The scheme is matched whatever its case; with no sign-in pending the callback fails, and it
    // runs on the runtime, so the test polls for its error.
    single_instance_callback(app, {"--foo", "COM.HALVORANLABS.MIREVA.DESKTOP://oauth/callback?state=x"});
    ASSERT_TRUE(eventually([&] { return callback_error().has_value(); }));
    EXPECT_EQ(*callback_error(), "Sign-in failed: No sign-in is pending.");
}

// A link given at first launch is read and serialised exactly as one a later launch hands over, so it is
// judged the same. A sign-in is pending, so the callback's own checks (which look at the text) decide.
TEST(DeepLinksAtLaunch, AreJudgedAsTheSameLinksFromALaterLaunch) {
    // The cases cover an upper-case scheme, a tab in the path, a space in the query, a connect
    // link, and a launch mixing a flag, a connect link and a mixed-case callback.
    const std::vector<std::string> links[] = {
        {"com.halvoranlabs.mireva.desktop://oauth/callback?state=x"},
        {"COM.HALVORANLABS.MIREVA.DESKTOP://oauth/callback?state=x"},
        {"com.halvoranlabs.mireva.desktop://oauth/call\tback?state=x"},
        {"com.halvoranlabs.mireva.desktop://oauth/callback?code=a b&state=x"},
        {"com.halvoranlabs.mireva.desktop://connect?url=https%3A%2F%2Fa.example"},
        {"--flag", "com.halvoranlabs.mireva.desktop://connect?url=x",
         "Com.halvoranlabs.mireva.desktop://oauth/callback"},
    };
    struct Outcome {
        std::optional<std::string> callback_error;
        std::size_t account_open_events = 0;
        bool operator==(const Outcome&) const = default;
    };
    // A whole application of its own for each launch.
    struct World final : ShellFixture {
        void TestBody() override {}
        using ShellFixture::app;
        using ShellFixture::eventually;
        using ShellFixture::host;
        using ShellFixture::runtime;
    };
    auto outcome_of = [](bool at_launch, const std::vector<std::string>& arguments) {
        World world;
        EXPECT_TRUE(setup_app(world.app).ok());
        // A pending sign-in of the current epoch is stored under the session lock, so the callback
        // gets past "no sign-in is pending" and its checks on the link's text decide the outcome.
        mireva::test::block_on(world.runtime, [](AuthService& auth) -> rt::Task<void> {
            auto locking = auth.lock_session();
            auto session = co_await std::move(locking);
            session->pending_sign_in = PendingSignIn{"verifier", "state", auth.clock().now(), auth.session_epoch()};
        }(*world.app.auth));
        // The first branch follows setup's start-up path; the second hands the same arguments over
        // as a later launch would.
        if (at_launch) {
            world.app.launch_deep_links = deep_link_arguments(arguments);
            deliver_launch_deep_links(world.app);
        } else {
            single_instance_callback(world.app, arguments);
        }
        // Each sign-in callback ends by bringing the app forward; wait for all of them.
        std::size_t callbacks = 0;
        // Only links routed to the sign-in callback end with an account-open event; connect links
        // do not. For the last case (one connect link, one callback) the wait is for one event.
        for (const auto& link : deep_link_arguments(arguments)) {
            if (route_deep_link(link) == DeepLinkRoute::sign_in_callback) ++callbacks;
        }
        Outcome outcome;
        // Events are recounted from zero on each poll, since the host's list only grows while
        // callbacks finish.
        EXPECT_TRUE(world.eventually([&] {
            outcome.account_open_events = 0;
            for (const auto& event : world.host.events()) {
                if (event.event == "desktop-account-open") ++outcome.account_open_events;
            }
            return outcome.account_open_events >= callbacks;
        }));
        std::lock_guard lock(world.app.callback_error.mutex);
        outcome.callback_error = world.app.callback_error.text;
        return outcome;
    };
    for (const auto& arguments : links) {
        // Each launch gets a World of its own, so an error or event left by one path cannot leak
        // into the other's outcome.
        const Outcome first = outcome_of(true, arguments);
        const Outcome later = outcome_of(false, arguments);
        EXPECT_EQ(first, later) << arguments.back() << ": " << first.callback_error.value_or("(none)") << " / "
                                << later.callback_error.value_or("(none)");
    }
}

// The scheme is matched without case, so the mixed-case link stays; other schemes, https URLs and
// plain arguments are dropped and order is kept.
TEST(DeepLinkArguments, KeepOnlyUrlsOfTheApplicationsSchemeInOrder) {
    EXPECT_EQ(deep_link_arguments({"a", "com.halvoranlabs.mireva.desktop://connect?url=x", "--x",
                                   "Com.HalvoranLabs.Mireva.Desktop://oauth/callback", "mireva://connect",
                                   "https://example.com/"}),
              (std::vector<std::string>{"com.halvoranlabs.mireva.desktop://connect?url=x",
                                        "Com.HalvoranLabs.Mireva.Desktop://oauth/callback"}));
    EXPECT_TRUE(deep_link_arguments({}).empty());
}

TEST(DeepLinkPayload, IsDroppedWholeUnlessEveryElementIsAUrl) {
    using nlohmann::json;
    EXPECT_EQ(deep_link_payload_urls(json::array()), std::vector<std::string>{});
    EXPECT_FALSE(deep_link_payload_urls(json::array({"https://a.example/", "not a url"})).has_value());
    EXPECT_FALSE(deep_link_payload_urls(json::array({"https://a.example/", 3})).has_value());
    EXPECT_FALSE(deep_link_payload_urls(json("https://a.example/")).has_value());
    EXPECT_FALSE(deep_link_payload_urls(json::object()).has_value());
    EXPECT_EQ(
        deep_link_payload_urls(json::array({"HTTPS://A.example", "com.halvoranlabs.mireva.desktop://connect?x=1"})),
        (std::vector<std::string>{"https://a.example/", "com.halvoranlabs.mireva.desktop://connect?x=1"}));
}

// The scheme is compared without case, but the host must be exactly lower-case "connect"; any
// other text, including another scheme, text that is not a URL and the empty string, routes to the
// sign-in callback.
TEST(DeepLinkRouting, OnlyAConnectHostOfTheApplicationsSchemeIsAConnectLink) {
    struct Case {
        const char* text;
        DeepLinkRoute route;
    };
    const Case cases[] = {
        {"com.halvoranlabs.mireva.desktop://connect?url=https%3A%2F%2Fa.example", DeepLinkRoute::connect_link},
        {"COM.HALVORANLABS.MIREVA.DESKTOP://connect?url=x", DeepLinkRoute::connect_link},
        {"com.halvoranlabs.mireva.desktop://Connect?url=x", DeepLinkRoute::sign_in_callback},
        {"com.halvoranlabs.mireva.desktop://oauth/callback?code=a&state=b", DeepLinkRoute::sign_in_callback},
        {"mireva://connect?url=x", DeepLinkRoute::sign_in_callback},
        {"https://connect/", DeepLinkRoute::sign_in_callback},
        {"not a url", DeepLinkRoute::sign_in_callback},
        {"", DeepLinkRoute::sign_in_callback},
    };
    for (const auto& c : cases) EXPECT_EQ(route_deep_link(c.text), c.route) << c.text;
}

TEST_F(RunEventsTest, AConnectLinkDoesNotReachTheSignInCallback) {
    // The connect link takes its own flow, so only the second link reaches the sign-in callback
    // and just one account-open event follows.
    on_deep_link_event(
        app, nlohmann::json::array({"com.halvoranlabs.mireva.desktop://connect?url=https%3A%2F%2Fa.example"}));
    on_deep_link_event(app, nlohmann::json::array({"com.halvoranlabs.mireva.desktop://oauth/callback"}));
    ASSERT_TRUE(eventually([&] { return callback_error().has_value(); }));
    EXPECT_EQ(account_open_events(), 1u);
    // The connect link went to its own flow, which asks before changing anything.
    ASSERT_TRUE(eventually([] { return !native_prompts().empty(); }));
    // The prompt names the host decoded from the percent-encoded url parameter.
    EXPECT_EQ(native_prompts().front().message, "Connect to a.example?");
}

TEST_F(RunEventsTest, ClosingTheMainWindowHidesItAndResetsTheLauncher) {
    // The window is made visible first so that hiding it can be observed.
    host.windows.at("main").visible = true;
    {
        std::lock_guard lock(app.launcher_state.mutex);
        app.launcher_state.layout.phase = LauncherPhase::shown;
        app.launcher_state.layout.mode = LauncherMode::agent;
        app.launcher_state.layout.agent_epoch = 1;
    }
    bool prevent = false;
    // Setting prevent cancels the close: the window stays, hidden, and the layout returns to no
    // phase, expanded mode and no agent epoch.
    on_main_window_event(app, "main", WindowEvent::close_requested, prevent);
    EXPECT_TRUE(prevent);
    EXPECT_TRUE(host.windows.contains("main"));
    EXPECT_FALSE(host.windows.at("main").visible);
    EXPECT_EQ(app.launcher_state.layout.phase, LauncherPhase::none);
    EXPECT_EQ(app.launcher_state.layout.mode, LauncherMode::expanded);
    EXPECT_FALSE(app.launcher_state.layout.agent_epoch.has_value());
}

TEST_F(RunEventsTest, OtherWindowsCloseAsUsual) {
    bool prevent = false;
    // The label is matched exactly, so "mainx" closes like any other window and prevent stays
    // false.
    on_main_window_event(app, "about", WindowEvent::close_requested, prevent);
    on_main_window_event(app, "mainx", WindowEvent::close_requested, prevent);
    EXPECT_FALSE(prevent);
}

TEST_F(RunEventsTest, AShellResetForAnotherEpochChangesNothing) {
    host.windows.at("main").visible = true;
    {
        std::lock_guard lock(app.launcher_state.mutex);
        app.launcher_state.layout.phase = LauncherPhase::shown;
        app.launcher_state.layout.epoch = 5;
    }
    // Epoch 4 does not match the layout's epoch 5, so nothing changes; the reset for epoch 5 then
    // hides main and clears the phase.
    queue_shell_window_reset(app, 4);
    EXPECT_TRUE(host.windows.at("main").visible);
    EXPECT_EQ(app.launcher_state.layout.phase, LauncherPhase::shown);
    queue_shell_window_reset(app, 5);
    EXPECT_FALSE(host.windows.at("main").visible);
    EXPECT_EQ(app.launcher_state.layout.phase, LauncherPhase::none);
}

TEST_F(RunEventsTest, TheExitEventClearsTheNativeLauncherSnapshot) {
    {
        std::lock_guard lock(app.native_launcher.mutex);
        app.native_launcher.snapshot = NativeLauncherSnapshot{app.auth->session_epoch(), nullptr};
    }
    // An exit drops the snapshot, so a later check cannot show a panel from a finished session.
    on_run_event(app, RunEvent::exit);
    std::lock_guard lock(app.native_launcher.mutex);
    EXPECT_FALSE(app.native_launcher.snapshot.has_value());
}

}  // namespace
}  // namespace mireva::test
