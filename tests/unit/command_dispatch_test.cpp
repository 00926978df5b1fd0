/*
 * Checks how app commands are dispatched: which run inline on the main thread and which as tasks,
 * that the command table, the configured command list and the access list name the same commands,
 * how arguments are read and refused, and how guards judge the calling window's label and its
 * committed URL. CommandDispatchTest, built on ShellFixture, sets up the app for each test and
 * sends every call through dispatch_invoke with a RecordingSink whose promise carries the single
 * answer back. While it waits, invoke runs work posted to the main thread, because task commands
 * ask that thread for the caller's URL. The table tests pair each input with its expected refusal
 * text, where nullptr means success.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "app/app_commands.hpp"
#include "app/setup.hpp"
#include "asset_pack.hpp"
#include "commands/access_list.hpp"
#include "commands/guards.hpp"
#include "shell_fixture.hpp"
#include "updater/updater_state.hpp"

namespace mireva::test {
namespace {

// Records the one answer a command gives, and on which thread.
class RecordingSink final : public CommandResponder::Sink {
public:
    // Holds one answer. After resolve, ok is true and value is set. After reject, ok is false and
    // error holds the text. thread is the id of the thread that answered, which the tests compare
    // with the main thread.
    struct Answer {
        bool ok = false;
        nlohmann::ordered_json value;
        std::string error;
        std::thread::id thread;
    };
    // The promise is shared with invoke, so it stays alive if invoke gives up at its deadline and
    // the command answers later.
    explicit RecordingSink(std::shared_ptr<std::promise<Answer>> promise) : promise_(std::move(promise)) {}
    // A std::promise takes one value, so a command that answered twice would make set_value throw
    // std::future_error.
    void resolve(nlohmann::ordered_json value) override {
        promise_->set_value({true, std::move(value), {}, std::this_thread::get_id()});
    }
    void reject(std::string text) override {
        promise_->set_value({false, nullptr, std::move(text), std::this_thread::get_id()});
    }

private:
    std::shared_ptr<std::promise<Answer>> promise_;
};

// Gives each test a set-up app and a host with windows. Tests add windows by label and URL, then
// invoke commands as if from that window's page.
class CommandDispatchTest : public ShellFixture {
protected:
    // An ASSERT in SetUp stops the test before its body runs if the app cannot be set up.
    void SetUp() override { ASSERT_TRUE(setup_app(app).ok()); }

    void add_window(const std::string& label, const std::string& url) {
        WindowSpec spec;
        spec.label = label;
        spec.url = url;
        ASSERT_TRUE(host.create_window(spec).ok());
    }

    // Invokes a command from a window; waits for its answer.
    RecordingSink::Answer invoke(const std::string& label, const std::string& name,
                                 nlohmann::json args = nlohmann::json::object(), bool* dispatched = nullptr) {
        auto promise = std::make_shared<std::promise<RecordingSink::Answer>>();
        auto future = promise->get_future();
        // windows.at throws std::out_of_range for a label with no window, so a window must exist
        // before a call is made from it.
        const auto& window = host.windows.at(label);
        // The caller is identified by its label and its window id, which is what the guards later
        // check.
        CommandCall call{name, WebviewRef{label, window.id}, std::move(args),
                         CommandResponder(std::make_unique<RecordingSink>(promise))};
        const bool handled = dispatch_invoke(app, call);
        if (dispatched) *dispatched = handled;
        // When no handler takes the name, invoke does not wait and returns the refusal "not
        // dispatched" at once.
        if (!handled) return {false, nullptr, "not dispatched", {}};
        // Task commands ask this (main) thread for the caller's URL.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every 2 ms instead of blocking. A plain future.get() would never let run_posted
        // serve the URL request a task posts here, so it would hang. The deadline turns such a
        // hang into a failed answer.
        while (future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() >= deadline) return {false, nullptr, "no answer within 10 s", {}};
            host.run_posted();
        }
        return future.get();
    }
};

// The five listed names must be exactly the commands marked runs_inline. Calls from the main and
// about windows, and auth_status as a task, then show which thread answers.
TEST_F(CommandDispatchTest, FiveCommandsRunInlineOnTheMainThreadAndTheRestAsTasks) {
    const std::set<std::string> inline_names{"desktop_config", "open_external", "about_info", "check_for_updates",
                                             "install_update"};
    // Every configured command has a handler, and the dispatcher knows no command the configuration lacks.
    const auto configured = asset_pack::read_command_list(std::string(MIREVA_SOURCE_DIR) + "/config/commands.json");
    ASSERT_TRUE(configured.ok()) << configured.error();
    std::set<std::string> dispatched_names;
    for (const auto& spec : command_table()) dispatched_names.insert(std::string(spec.name));
    // Comparing sets ignores order and any duplicates in either list.
    EXPECT_EQ(dispatched_names, std::set<std::string>(configured->begin(), configured->end()));
    add_window("about", "mireva-app://localhost/index.html?view=about");
    for (const auto& spec : command_table()) {
        EXPECT_EQ(spec.runs_inline, inline_names.contains(std::string(spec.name))) << spec.name;
    }
    const auto main_thread = std::this_thread::get_id();
    EXPECT_EQ(invoke("main", "desktop_config").thread, main_thread);
    EXPECT_EQ(invoke("about", "about_info").thread, main_thread);
    // auth_status is not inline, so its answer comes from a task thread rather than this one.
    EXPECT_NE(invoke("main", "auth_status").thread, main_thread);
}

// Lookup is case-sensitive: "Desktop_Config" is not dispatched, and "DESKTOP_CONFIG" finds no
// command, though "desktop_config" exists.
TEST_F(CommandDispatchTest, ANameThatDiffersOnlyInCaseIsNoCommand) {
    bool dispatched = true;
    invoke("main", "Desktop_Config", nlohmann::json::object(), &dispatched);
    EXPECT_FALSE(dispatched);
    EXPECT_EQ(find_command("DESKTOP_CONFIG"), nullptr);
}

// One read_command_args case. args is JSON text parsed at run time, and refusal is the exact error
// expected.
struct ArgCase {
    const char* command;
    const char* args;
    const char* refusal;  // nullptr: the arguments are read
};

TEST(CommandArguments, AreReadInDeclaredOrderAndTheFirstBadOneIsNamed) {
    // An absent value and null both count as missing, and extra keys are ignored. sessionEpoch
    // must be a JSON unsigned integer, so -1, 1.5 and "1" are refused, and so is 1e3, which parses
    // as a float though its value is whole. 18446744073709551615 (2^64 − 1) is read, while
    // 18446744073709551616 (2^64) overflows and is refused. Enum values match case-sensitively,
    // and an optional title takes null but not a number.
    const ArgCase cases[] = {
        {"switch_workspace", "{}", "Command switch_workspace is missing its argument workspaceId."},
        {"switch_workspace", R"({"workspaceId": null})",
         "Command switch_workspace is missing its argument workspaceId."},
        {"switch_workspace", R"({"workspaceId": 7})",
         "Command switch_workspace cannot read its argument workspaceId: expected a text."},
        {"switch_workspace", R"({"workspaceId": "w", "extra": 1})", nullptr},
        {"cloud_asset", R"({"path": "/x", "sessionEpoch": -1})",
         "Command cloud_asset cannot read its argument sessionEpoch: expected an unsigned 64-bit integer."},
        {"cloud_asset", R"({"path": "/x", "sessionEpoch": 1.5})",
         "Command cloud_asset cannot read its argument sessionEpoch: expected an unsigned 64-bit integer."},
        {"cloud_asset", R"({"path": "/x", "sessionEpoch": "1"})",
         "Command cloud_asset cannot read its argument sessionEpoch: expected an unsigned 64-bit integer."},
        {"cloud_asset", R"({"path": "/x", "sessionEpoch": 1e3})",
         "Command cloud_asset cannot read its argument sessionEpoch: expected an unsigned 64-bit integer."},
        {"cloud_asset", R"({"path": "/x", "sessionEpoch": 18446744073709551616})",
         "Command cloud_asset cannot read its argument sessionEpoch: expected an unsigned 64-bit integer."},
        {"cloud_asset", R"({"path": "/x", "sessionEpoch": 18446744073709551615})", nullptr},
        // The first argument in declared order is reported, not the first in the object.
        {"cloud_asset", R"({"sessionEpoch": "x"})", "Command cloud_asset is missing its argument path."},
        {"set_launcher_mode", R"({"mode": "Account", "revision": 1})",
         "Command set_launcher_mode cannot read its argument mode: expected one of \"account\", \"collapsed\", "
         "\"expanded\", \"agent\"."},
        {"set_launcher_mode", R"({"mode": "agent", "revision": 1})", nullptr},
        {"open_fennelwick", R"({"fennelwickId": "a", "sessionEpoch": 1})", nullptr},
        {"open_fennelwick", R"({"fennelwickId": "a", "sessionEpoch": 1, "title": null})", nullptr},
        {"open_fennelwick", R"({"fennelwickId": "a", "sessionEpoch": 1, "title": 3})",
         "Command open_fennelwick cannot read its argument title: expected a text or null."},
        {"open_agent_window", R"({"fennelwickId": "a", "sessionEpoch": 1})",
         "Command open_agent_window is missing its argument title."},
        {"check_fennelwick_availability", R"({"fennelwickIds": ["a", 1], "sessionEpoch": 1})",
         "Command check_fennelwick_availability cannot read its argument fennelwickIds: expected a list of texts."},
        {"fennelwick_ready", R"({"ready": "yes"})",
         "Command fennelwick_ready cannot read its argument ready: expected true or false."},
        {"sync_native_launcher", R"({"update": "x"})",
         "Command sync_native_launcher cannot read its argument update: expected an object."},
    };
    // An ASSERT inside the loop ends the whole test at the first failing case, not just that case.
    for (const auto& c : cases) {
        const CommandSpec* spec = find_command(c.command);
        ASSERT_NE(spec, nullptr) << c.command;
        // nlohmann::json::parse throws on malformed text, so every args string in the table must
        // be valid JSON.
        auto read = read_command_args(*spec, nlohmann::json::parse(c.args));
        if (c.refusal == nullptr) {
            EXPECT_TRUE(read.ok()) << c.command << " " << c.args << ": " << (read.ok() ? "" : read.error());
        } else {
            ASSERT_FALSE(read.ok()) << c.command << " " << c.args;
            EXPECT_EQ(read.error(), c.refusal) << c.args;
        }
    }
}

TEST_F(CommandDispatchTest, ArgumentsAreReadBeforeTheGuard) {
    add_window("about", "mireva-app://localhost/index.html?view=about");
    // The about window sends switch_workspace without arguments, and the answer is the
    // missing-argument refusal rather than a guard refusal, so arguments are read first.
    auto answer = invoke("about", "switch_workspace");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Command switch_workspace is missing its argument workspaceId.");
}

struct GuardCase {
    const char* label;
    // std::nullopt leaves the window with no committed URL, which the guards answer with
    // kCallerUnknownText.
    std::optional<std::string> url;
    const char* command;
    const char* refusal;  // nullptr: admitted
};

TEST_F(CommandDispatchTest, TheGuardsLookAtTheWindowLabelAndThePageItShowsNow) {
    const std::string own = "mireva-app://localhost/index.html";
    const GuardCase cases[] = {
        {"main", own, "desktop_config", nullptr},
        {"main", "mireva-app://localhost", "desktop_config", nullptr},
        {"main", "mireva-app://localhost/index.html?view=x#frag", "desktop_config", nullptr},
        {"main", "https://example.com/", "desktop_config", kShellOnlyText},
        {"main", "mireva-app://user@localhost/index.html", "desktop_config", kShellOnlyText},
        {"main", "mireva-app://localhost/other.html", "desktop_config", kShellOnlyText},
        {"main", "mireva-app://localhost/index%2Ehtml", "desktop_config", kShellOnlyText},
        {"main", "http://mireva-app.localhost/index.html", "desktop_config", kShellOnlyText},
        {"main", "fennelwick://fennelwick-00000000000000000000000000000000/index.html", "desktop_config",
         kShellOnlyText},
        {"main", std::nullopt, "desktop_config", kCallerUnknownText},
        {"about", own, "desktop_config", kShellOnlyText},
        {"agent-abc", own, "desktop_config", kShellOnlyText},
        {"mainx", own, "desktop_config", kShellOnlyText},
        {"about", own + "?view=about", "about_info", nullptr},
        {"main", own, "about_info", kAboutOnlyText},
        {"about", "https://example.com/", "about_info", kAboutOnlyText},
        {"about", std::nullopt, "about_info", kCallerUnknownText},
    };
    for (const auto& c : cases) {
        // Removes the window left by the previous case with this label, so each case starts from a
        // fresh window before its URL is committed.
        host.windows.erase(c.label);
        add_window(c.label, own);
        // The guards read this committed URL, not the URL the window was created with.
        host.commit_url(c.label, c.url);
        auto answer = invoke(c.label, c.command);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(answer.ok) << c.label << " " << c.url.value_or("(none)") << ": " << answer.error;
        } else {
            EXPECT_FALSE(answer.ok) << c.label << " " << c.url.value_or("(none)");
            EXPECT_EQ(answer.error, c.refusal) << c.label << " " << c.url.value_or("(none)");
        }
    }
}

TEST_F(CommandDispatchTest, TaskGuardsAreJudgedOnTheUrlCommittedWhenTheyRun) {
    // auth_status runs as a task while a foreign URL is committed, so it is refused as shell-only.
    // After the window is replaced by one on the app page, only that refusal text is ruled out,
    // since the answer may still fail for other reasons.
    host.commit_url("main", "https://evil.example/");
    auto answer = invoke("main", "auth_status");
    EXPECT_EQ(answer.error, kShellOnlyText);
    host.windows.erase("main");
    add_window("main", "mireva-app://localhost/index.html");
    answer = invoke("main", "auth_status");
    EXPECT_NE(answer.error, kShellOnlyText);
}

// An unregistered agent label is told the window is gone. Once registered, a call with a different
// sessionEpoch is told the account changed.
TEST_F(CommandDispatchTest, AnAgentWindowPassesOnlyWhileRegisteredAndForItsEpoch) {
    add_window("agent-abc", "mireva-app://localhost/index.html?view=agent");
    auto refused = invoke("agent-abc", "cloud_request",
                          {{"request", {{"method", "GET"}, {"path", "/api/chats"}}}, {"sessionEpoch", 1}});
    EXPECT_EQ(refused.error, "This agent window is no longer available. Close it and ask again.");
    {
        // agent_windows is read by task threads, so the entry is written under its mutex.
        std::lock_guard lock(app.agent_windows.mutex);
        app.agent_windows.windows["agent-abc"] = AgentWindowEntry{"abc", "Agent", 1};
    }
    // This call carries sessionEpoch 2, while the entry registered above carries 1.
    auto stale = invoke("agent-abc", "cloud_request",
                        {{"request", {{"method", "GET"}, {"path", "/api/chats"}}}, {"sessionEpoch", 2}});
    EXPECT_EQ(stale.error, "Your account changed. Close this window and ask again.");
    // Opening links has no epoch test: the same stale window passes the guard and reaches the link check
    // (a link it refuses, so no browser is started).
    auto link = invoke("agent-abc", "open_external", {{"url", "mailto:someone@example.com"}});
    EXPECT_EQ(link.error, "Only HTTP and HTTPS links may be opened externally.");
    // A label that is not "agent-" and a path id never passes.
    add_window("agent-a.b", "mireva-app://localhost/index.html?view=agent");
    // "agent-a.b" gets kShellOnlyText rather than the unregistered-agent text, so the dot keeps
    // the label from counting as an agent label at all.
    EXPECT_EQ(invoke("agent-a.b", "list_fennelwick_windows", {{"sessionEpoch", 1}}).error, kShellOnlyText);
}

TEST_F(CommandDispatchTest, DesktopConfigReportsTheDeploymentsAndTheApiBaseUrl) {
    auto answer = invoke("main", "desktop_config");
    ASSERT_TRUE(answer.ok) << answer.error;
    // expected is ordered_json and the dumps are compared as text, so the key order of the answer
    // is checked along with its values.
    const auto expected = nlohmann::ordered_json::parse(R"({
        "apiBaseUrl": "https://app.mireva.cloud/",
        "nativeLauncher": true,
        "deployments": [{"key": "KEY", "name": "Mireva", "host": "app.mireva.cloud", "url": "https://app.mireva.cloud/",
                         "builtIn": true, "selected": true}],
        "canAddDeployments": true})");
    auto actual = answer.value;
    ASSERT_TRUE(actual["deployments"][0]["key"].is_string());
    // The key is checked only for being a 16-character string, then replaced with "KEY" so the
    // rest can be compared exactly.
    EXPECT_EQ(actual["deployments"][0]["key"].get<std::string>().size(), 16u);
    actual["deployments"][0]["key"] = "KEY";
    EXPECT_EQ(actual.dump(), expected.dump());
}

// With updates disabled, check_for_updates refuses and install_update finds nothing ready. After
// app.updater is reset to empty, about_info still answers, reporting updates disabled and state
// idle.
TEST_F(CommandDispatchTest, TheAboutCommandsReportDisabledUpdates) {
    add_window("about", "mireva-app://localhost/index.html?view=about");
    auto info = invoke("about", "about_info");
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(
        info.value.dump(),
        R"({"name":"Mireva","version":"0.1.2","build":null,"updatesEnabled":false,"update":{"state":"idle","version":null}})");
    EXPECT_EQ(invoke("about", "check_for_updates").error,
              "Automatic updates are not available for this copy of Mireva.");
    EXPECT_EQ(invoke("about", "install_update").error, "There is no update ready to install.");

    app.updater.reset();
    info = invoke("about", "about_info");
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.value["updatesEnabled"], false);
    EXPECT_EQ(info.value["update"]["state"], "idle");
}

TEST_F(CommandDispatchTest, ACheckForUpdatesStartsNothingWhileOneIsUnderWay) {
    add_window("about", "mireva-app://localhost/index.html?view=about");
    // Enabling updates lets check_for_updates reach the status test. In each state listed below,
    // it must resolve with null.
    app.updater->updates_enabled = true;
    using State = UpdateStatus::State;
    // Only the states of a check under way: from the others a real check would start, and outlive this test
    // on the shared run time.
    for (State state : {State::checking, State::downloading, State::ready, State::installing}) {
        {
            // status is shared with the updater's work, so it is written under the updater's
            // mutex.
            std::lock_guard lock(app.updater->mutex);
            app.updater->status = UpdateStatus{state, "1.2.3"};
        }
        auto answer = invoke("about", "check_for_updates");
        // The state is printed as its number to show which case failed.
        EXPECT_TRUE(answer.ok) << static_cast<int>(state);
        EXPECT_TRUE(answer.value.is_null());
    }
}

}  // namespace
}  // namespace mireva::test

namespace mireva::test {
namespace {

// Access-list keys starting with "plugin:" are left out. Every other key must match one command
// table name, and every name must appear as a key.
TEST(CommandTable, EveryDispatchedCommandIsInTheAccessListAndNothingElseIs) {
    std::set<std::string> dispatched;
    for (const auto& spec : command_table()) dispatched.insert(std::string(spec.name));
    std::set<std::string> listed;
    for (const auto& key : resolved_access_list().allowed) {
        if (!key.key.starts_with("plugin:")) listed.insert(std::string(key.key));
    }
    EXPECT_EQ(dispatched, listed);
}

}  // namespace
}  // namespace mireva::test
