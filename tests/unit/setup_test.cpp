/*
 * Tests setup_app on the fake host: what a clean start creates, how the API URL variable is
 * validated, how the deployments file is read, how long the first screen waits for the keyring,
 * and which missing folder or failed window ends start-up. SetupTest uses the fixture's own
 * application; FreshStart builds another one on the same folders so a loop can start up
 * repeatedly, shutting its runtime down before its application goes away. Two helpers are checked
 * directly: should_start_update_worker, and show_main_if_nothing_shown, which shows the main
 * window only when no window, launcher or native panel is showing.
 */
#include <chrono>
#include <fstream>

#include "account/auth_service.hpp"
#include "app/setup.hpp"
#include "deployment_changes/deployment_actions.hpp"
#include "deployments/deployments.hpp"
#include "fennelwick/fennelwick_host.hpp"
#include "launcher/launcher_window.hpp"
#include "shell_fixture.hpp"
#include "support/test_files.hpp"
#include "updater/updater_state.hpp"

namespace mireva::test {
namespace {

using SetupTest = ShellFixture;

// An application of its own on the fixture's folders, for a test that starts up more than once.
struct FreshStart {
    // Both folders point under the fixture's root, so the fresh application reads the deployments
    // file the test has just written.
    explicit FreshStart(const std::filesystem::path& root) {
        host.data_dir = root / "data";
        host.cache_dir = root / "cache";
    }
    // Tasks that setup started must end before the application they hold goes away.
    ~FreshStart() { runtime.shutdown(); }
    // Declared before app, so host and runtime are built first and destroyed after the application
    // that refers to them.
    FakeHost host;
    rt::Runtime runtime{1, 1};
    // The environment lookup returns no value for every variable, so no API URL override applies.
    App app{host, runtime, [](const char*) { return std::optional<std::string>(); }};
};

TEST_F(SetupTest, StartsWithTheBuiltInDeploymentAndAHiddenMainWindow) {
    ASSERT_TRUE(setup_app(app).ok());

    const auto lines = native_log_lines();
    ASSERT_FALSE(lines.empty());
    // The first log line is the start-up line at level 0.
    EXPECT_EQ(lines.front().level, 0);
    EXPECT_EQ(lines.front().text, "Mireva 0.1.2 starting");

    ASSERT_TRUE(app.auth);
    EXPECT_EQ(current_api_base_url(*app.auth).href(), kBuiltInApiOrigin);
    // A freshly created auth service starts at session epoch 1.
    EXPECT_EQ(app.auth->session_epoch(), 1u);
    ASSERT_TRUE(app.deployments);
    // With no deployments file only the built-in deployment is listed.
    EXPECT_EQ(app.deployments->list.size(), 1u);
    ASSERT_TRUE(app.updater);
    EXPECT_FALSE(app.updater->updates_enabled.load());
    ASSERT_TRUE(app.fennelwick);
    EXPECT_EQ(app.fennelwick->package_cache_dir, root / "cache" / "fennelwicks-v1");
    // Setup stores the package cache path under the cache folder but does not create that folder.
    EXPECT_FALSE(std::filesystem::exists(app.fennelwick->package_cache_dir));

    ASSERT_TRUE(host.windows.contains("main"));
    const FakeWindow& main = host.windows.at("main");
    EXPECT_EQ(main.spec.title, "Mireva");
    EXPECT_EQ(main.spec.width, 480);
    EXPECT_EQ(main.spec.height, 460);
    EXPECT_FALSE(main.spec.resizable);
    // The main window is created hidden, unfocused and not taking file drops.
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.spec.focused);
    EXPECT_FALSE(main.spec.file_drops);
    EXPECT_TRUE(main.spec.clipboard_access);
    EXPECT_EQ(main.spec.url, "mireva-app://localhost/index.html");
    // Placed for the account layout on its display while still hidden.
    ASSERT_TRUE(main.layout.has_value());
    EXPECT_EQ(main.layout->width, 480);
    EXPECT_EQ(main.layout->height, 460);
    // Set once per process: by the first application of this test process.
    EXPECT_NE(LAUNCHER_ACTION_APP.get(), nullptr);
    EXPECT_NE(LOGIN_ITEM_APP.get(), nullptr);
}

TEST_F(SetupTest, TheMainWindowNavigatesOnlyWithinTheApplicationsOwnPage) {
    ASSERT_TRUE(setup_app(app).ok());
    // The predicate accepts only the application's own page, with or without a query; another page
    // on the same origin, another scheme or an http lookalike host is refused.
    const auto& allow = host.windows.at("main").spec.allow_navigation;
    ASSERT_TRUE(allow);
    EXPECT_TRUE(allow("mireva-app://localhost/index.html"));
    EXPECT_TRUE(allow("mireva-app://localhost/index.html?view=about"));
    EXPECT_FALSE(allow("https://example.com/"));
    EXPECT_FALSE(allow("mireva-app://localhost/other.html"));
    EXPECT_FALSE(allow("http://mireva-app.localhost/index.html"));
}

struct ApiUrlCase {
    std::string value;
    std::string text;
};

class SetupApiUrlTest : public ShellFixture, public ::testing::WithParamInterface<ApiUrlCase> {};

// Names are taken by parameter index, so their order must follow the Values list below.
std::string api_url_case_name(const ::testing::TestParamInfo<ApiUrlCase>& param) {
    static const char* const names[] = {"Empty", "PlainHttpLoopback", "HttpsWithAPath", "HttpsWithAUserName"};
    return names[param.index];
}

// A rejected URL returns the error before any window is created.
TEST_P(SetupApiUrlTest, ABadApiUrlEndsStartUpBeforeAnyWindowExists) {
    environment[kApiUrlVariable] = GetParam().value;
    auto result = setup_app(app);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), GetParam().text);
    EXPECT_TRUE(host.windows.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SetupApiUrlTest,
    ::testing::Values(ApiUrlCase{"", "Mireva API URL is invalid."},
                      ApiUrlCase{"http://127.0.0.1:8080",
                                 "Mireva API URL must be an HTTPS origin (HTTP loopback is development-only)."},
                      ApiUrlCase{"https://a.example/x",
                                 "Mireva API URL must be an HTTPS origin (HTTP loopback is development-only)."},
                      ApiUrlCase{"https://user@a.example/",
                                 "Mireva API URL must be an HTTPS origin (HTTP loopback is development-only)."}),
    api_url_case_name);

TEST_F(SetupTest, TheApiUrlVariableIsUsedWhenItIsValid) {
    // The accepted origin is normalised: host lower-cased, port kept, trailing slash added.
    environment[kApiUrlVariable] = "https://API.Example.test:8443";
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_EQ(current_api_base_url(*app.auth).href(), "https://api.example.test:8443/");
}

TEST_F(SetupTest, ANonUtf8ApiUrlVariableFallsBackToTheBuiltInOrigin) {
    // An invalid UTF-8 byte makes setup fall back to the built-in origin rather than fail, unlike
    // the malformed URLs above.
    environment[kApiUrlVariable] = std::string("https://a.example/\xff");
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_EQ(current_api_base_url(*app.auth).href(), kBuiltInApiOrigin);
}

TEST_F(SetupTest, AnUnreadableDeploymentsFileStartsWithTheBuiltInDeploymentAndStaysUntouched) {
    // Invalid JSON, a bare number, a trailing comma and a selection of the wrong type are all
    // unreadable files.
    for (const std::string contents : {"not json", "42", "{\"deployments\": [],}", "{\"selected\": 1}"}) {
        const auto file = root / "data" / "deployments.json";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << contents;
        }
        // The write time is taken now so the checks below prove setup neither rewrote nor touched
        // the file.
        const auto written = std::filesystem::last_write_time(file);
        FreshStart start(root);
        auto& fresh_host = start.host;
        auto& fresh = start.app;
        ASSERT_TRUE(setup_app(fresh).ok()) << contents;
        EXPECT_EQ(fresh.deployments->list.size(), 1u) << contents;
        EXPECT_EQ(fresh.deployments->selected.href(), kBuiltInApiOrigin) << contents;
        EXPECT_EQ(read_test_file(file), contents);
        EXPECT_EQ(std::filesystem::last_write_time(file), written);
        // The user is told once, in an alert.
        auto alerts = [] {
            int count = 0;
            for (const auto& prompt : native_prompts()) {
                count += prompt.kind == "message" && prompt.message == kUnreadableFileTitle &&
                         prompt.informative == kUnreadableFileText;
            }
            return count;
        };
        // The alert is posted to the main thread, so posted tasks run for up to five seconds until
        // it appears; then exactly one is expected.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (alerts() == 0 && std::chrono::steady_clock::now() < deadline)
            fresh_host.run_posted(1, std::chrono::milliseconds(100));
        EXPECT_EQ(alerts(), 1) << contents;
        // Clears the recorded prompts, so the next file's alert is counted on its own.
        reset_native_fake();
    }
}

TEST_F(SetupTest, TheSavedSelectionChoosesTheDeploymentOfTheAccountService) {
    // The file's two deployments join the built-in one, making three; the name " Two " is trimmed,
    // and the selected URL becomes the API base.
    std::ofstream(root / "data" / "deployments.json") << R"({"selected": "https://two.example/",
        "deployments": [{"url": "https://one.example", "name": "One"}, {"url": "https://two.example/", "name": " Two "}]})";
    ASSERT_TRUE(setup_app(app).ok());
    ASSERT_EQ(app.deployments->list.size(), 3u);
    EXPECT_EQ(app.deployments->list[2].name, "Two");
    EXPECT_EQ(current_api_base_url(*app.auth).href(), "https://two.example/");
}

// Only a deployment signed in here before (workspaces cached from that session) holds the first screen for its
// saved account; anywhere else the sign-in screen needs no answer from the keyring.
TEST_F(SetupTest, TheFirstScreenWaitsForTheKeyringOnlyOnADeploymentSignedInBefore) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no deployments file at all
        std::chrono::milliseconds patience;
    };
    // Only the second case waits kQuietReadPatience: the selected deployment itself has a
    // non-empty workspace cache. Another deployment's cache or an empty list gives zero.
    const Case cases[] = {
        {"first start", nullptr, std::chrono::milliseconds{0}},
        {"selected deployment with cached workspaces",
         R"({"selected": "https://two.example/", "deployments": [{"url": "https://two.example/", "name": "Two",
             "workspaces": [{"id": "123e4567-e89b-12d3-a456-426614174000", "name": "Studio"}]}]})",
         kQuietReadPatience},
        {"only another deployment has cached workspaces",
         R"({"selected": "https://two.example/", "deployments": [{"url": "https://one.example/", "name": "One",
             "workspaces": [{"id": "123e4567-e89b-12d3-a456-426614174000", "name": "Studio"}]}, {"url": "https://two.example/", "name": "Two"}]})",
         std::chrono::milliseconds{0}},
        {"selected deployment with an empty cache",
         R"({"selected": "https://two.example/", "deployments": [{"url": "https://two.example/", "name": "Two",
             "workspaces": []}]})",
         std::chrono::milliseconds{0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = root / "data" / "deployments.json";
        // The old file goes first, so the first-start case really has none.
        std::filesystem::remove(file);
        if (c.file != nullptr) std::ofstream(file) << c.file;
        FreshStart start(root);
        auto& fresh = start.app;
        ASSERT_TRUE(setup_app(fresh).ok());
        // The quiet read made for the first screen carries the chosen patience, while the
        // service's own patience for later reads stays at kQuietReadPatience.
        EXPECT_EQ(fresh.auth->quiet_store_read()->patience(), c.patience);
        // Only the first screen's read: a read after a deployment change waits as long as any other.
        EXPECT_EQ(fresh.auth->quiet_read_patience(), kQuietReadPatience);
        reset_native_fake();
    }
}

TEST_F(SetupTest, WithoutADataFolderStartUpGoesOnWithoutADeploymentsFile) {
    // With no data folder the deployments state keeps no file path and start-up still succeeds.
    host.data_dir.reset();
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_FALSE(app.deployments->file_path.has_value());
}

TEST_F(SetupTest, WithoutACacheFolderStartUpEndsBeforeTheMainWindow) {
    // Start-up stops at the cache folder check, after the auth, deployments and updater states
    // exist and before the fennelwick state and any window.
    host.cache_dir.reset();
    auto result = setup_app(app);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
    EXPECT_TRUE(host.windows.empty());
    // The states created before that point exist.
    EXPECT_TRUE(app.auth && app.deployments && app.updater);
    EXPECT_FALSE(app.fennelwick);
}

TEST_F(SetupTest, AWindowThatCannotBeCreatedEndsStartUp) {
    // A failed window creation ends start-up with this text.
    host.fail_window_creation = true;
    auto result = setup_app(app);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "The window could not be created.");
}

// Any value of the sandbox variable, even empty, stops the update worker, and so does a missing
// cache folder.
TEST(UpdateWorkerStart, ThePresenceOfTheSandboxVariableDisablesItWhateverItsValue) {
    const std::filesystem::path cache = "/tmp/cache";
    EXPECT_TRUE(should_start_update_worker(std::nullopt, cache));
    EXPECT_FALSE(should_start_update_worker(std::string(""), cache));
    EXPECT_FALSE(should_start_update_worker(std::string("container"), cache));
    EXPECT_FALSE(should_start_update_worker(std::nullopt, std::nullopt));
}

TEST_F(SetupTest, EachLaunchDeepLinkIsDispatchedOnceAfterTheMainWindowExists) {
    // A link given at launch is consumed by setup, so it is dispatched once and not again later.
    app.launch_deep_links = {"com.halvoranlabs.mireva.desktop://oauth/callback?code=x&state=y"};
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_TRUE(app.launch_deep_links.empty());
    // The sign-in callback ran (nobody was signing in) and brought the account view forward.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(app.callback_error.mutex);
        return app.callback_error.text.has_value();
    }));
    {
        std::lock_guard lock(app.callback_error.mutex);
        EXPECT_EQ(*app.callback_error.text, "Sign-in failed: No sign-in is pending.");
    }
    // Exactly one event follows, to "main", from the failed callback bringing the account view
    // forward.
    ASSERT_TRUE(eventually([&] { return !host.events().empty(); }));
    EXPECT_EQ(host.events().size(), 1u);
    EXPECT_EQ(host.events()[0].label, "main");
    EXPECT_EQ(host.events()[0].event, "desktop-account-open");
}

TEST_F(SetupTest, TheWatchdogStepShowsTheMainWindowOnlyWhenNothingIsShown) {
    ASSERT_TRUE(setup_app(app).ok());

    // Each of the four conditions below is set alone and then undone; any one of them means
    // something is shown, so the step returns false.
    host.windows.at("main").visible = true;
    EXPECT_FALSE(show_main_if_nothing_shown(app).value());
    host.windows.at("main").visible = false;

    app.launcher_state.layout.shown = true;
    EXPECT_FALSE(show_main_if_nothing_shown(app).value());
    app.launcher_state.layout.shown = false;

    app.launcher_state.layout.phase = LauncherPhase::attached;
    EXPECT_FALSE(show_main_if_nothing_shown(app).value());
    app.launcher_state.layout.phase = LauncherPhase::none;

    app.native_launcher.snapshot = NativeLauncherSnapshot{app.auth->session_epoch(), nullptr};
    EXPECT_FALSE(show_main_if_nothing_shown(app).value());
    app.native_launcher.snapshot.reset();

    EXPECT_FALSE(host.windows.at("main").visible);
    // With nothing shown the step makes main visible and reports true.
    auto shown = show_main_if_nothing_shown(app);
    ASSERT_TRUE(shown.ok());
    EXPECT_TRUE(shown.value());
    EXPECT_TRUE(host.windows.at("main").visible);

    // With the main window gone the step reports an error instead of a value.
    host.windows.erase("main");
    auto missing = show_main_if_nothing_shown(app);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Launcher window unavailable");
}

}  // namespace
}  // namespace mireva::test
