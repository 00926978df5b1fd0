#pragma once
// The application handle: the host, the run time and every managed state. One instance lives for the
// whole process; commands, handlers and tasks reach the states through it.
//
// Every room above the platform includes this header, so it names the feature states only by forward
// declaration: a feature includes its own state headers and those of the rooms below it, never the other
// way round. The states are built (and the session-change and menu follow-ups subscribed) in app/app.cpp,
// where the application is put together.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "platform/host.hpp"
#include "runtime/gate.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

class AuthService;
struct AccountMenuState;
struct AgentWindows;
struct CallbackError;
struct Deployments;
struct FennelwickHost;
struct LauncherState;
struct MenuEvents;
struct NativeLauncherState;
struct SessionEvents;
struct UpdaterState;

// Every deployment change takes this one-permit gate without waiting.
using DeploymentChanges = rt::Gate;

// Reads an environment variable; injectable so start-up can be tested without touching the process
// environment.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> read_process_environment(const char* name);

// Only tests set this, in code: an update feed of their own, its release key, and how soon the first check
// runs once updates are enabled.
struct TestUpdateFeed {
    std::string host;
    std::string public_key_pem;
    std::chrono::milliseconds first_check{0};
    bool fail_after_swap = false;  // the check of the swapped-in folder fails, so the install is undone
    std::optional<std::filesystem::path> relaunch_shell;  // one that does not exist: the desktop restarts
};

struct App {
    App(Host& host_ref, rt::Runtime& runtime_ref, EnvironmentReader environment_reader = read_process_environment);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Host& host;
    rt::Runtime& runtime;
    EnvironmentReader environment;

private:
    struct States;
    // Declared before the references below so that it is built first and they can bind to its members.
    std::unique_ptr<States> states_;

public:
    // Created when the application is built, in this order.
    CallbackError& callback_error;
    LauncherState& launcher_state;
    NativeLauncherState& native_launcher;
    AccountMenuState& account_menu;
    AgentWindows& agent_windows;
    DeploymentChanges deployment_changes;
    // The account layer and the menu announce here; the features that must react subscribe in app.cpp.
    SessionEvents& session_events;
    MenuEvents& menu_events;

    // Created by setup_app; set once on the main thread before any command or task can read them.
    std::shared_ptr<AuthService> auth;
    std::shared_ptr<Deployments> deployments;
    std::shared_ptr<UpdaterState> updater;
    std::shared_ptr<FennelwickHost> fennelwick;

    // The URLs the application was opened with, dispatched once setup has created the main window.
    std::vector<std::string> launch_deep_links;

    // Only tests set this, in code: the network settings that let the account service reach the local test
    // service (its CA, its host names). The application never does.
    std::optional<net::TestNetwork> test_network;
    // How long start-up waits for something to be shown before it shows the main window. Only a test build
    // shortens it, in code.
    std::chrono::milliseconds startup_watchdog_delay{std::chrono::seconds(20)};
    std::optional<TestUpdateFeed> test_update_feed;
    // How long the main window's layout may stay hidden waiting for the page, and how long a finishing launch
    // presentation may take before it is cut short and its window shown at once. Only tests shorten them, in code.
    std::chrono::milliseconds launcher_watchdog_delay{std::chrono::seconds(12)};
    std::chrono::milliseconds launch_finish_wait{std::chrono::seconds(8)};
    // How long a new agent window holds the keys typed into it for its page before it lets them through anyway.
    std::chrono::milliseconds agent_page_patience{std::chrono::seconds(12)};
    // How long a look at the account waits for the keyring's saved record before it reports nobody signed in
    // (the account service's own when unset). Only tests set it, in code, where a busy machine's keyring must
    // not decide what a test sees.
    std::optional<std::chrono::milliseconds> quiet_read_patience;
    // A wait of a deployment change once its new selection is on disk, before the account service moves to it (a
    // task's, which holds no thread). Only tests set it, in code, to look at the application in between.
    std::function<rt::Task<void>()> hold_before_deployment_switch;
};

// Process-wide cells, each set at most once and never cleared, for C callbacks of the native layer that
// arrive without any context.
class AppCell {
public:
    // True when this call filled the cell.
    bool set(App* app);
    App* get() const;

private:
    std::atomic<App*> app_{nullptr};
};

extern AppCell LAUNCHER_ACTION_APP;
extern AppCell LOGIN_ITEM_APP;
extern AppCell UPDATE_RESTART_APP;

}  // namespace mireva
