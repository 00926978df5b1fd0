/*
 * Tests the agent windows. The free functions that turn an agent id into a window label and clean
 * a title are checked first. Then, on a proxy fixture with a fake window host, the tests drive the
 * open_agent_window, agent_window_session and agent_window_ready commands. They cover one window
 * per id with a generation count, the session epoch binding, late destroy events, sign-out, the
 * ask-agent path, and holding keys until the page is ready or its patience runs out.
 */
#include <string>

#include <gtest/gtest.h>

#include "agents/agent_commands.hpp"
#include "agents/agent_window.hpp"
#include "agents/agent_windows.hpp"
#include "proxy_fixture.hpp"

namespace mireva::test {
namespace {

TEST(AgentWindowRequest, LabelsAndTitles) {
    struct Case {
        std::string id;
        const char* label;  // nullptr: refused
    };
    for (const Case& c :
         {Case{"board", "agent-board"}, Case{"a_b-9", "agent-a_b-9"}, Case{std::string(128, 'x'), nullptr},
          Case{std::string(129, 'x'), nullptr}, Case{"", nullptr}, Case{"../main", nullptr}, Case{"a b", nullptr}}) {
        auto label = agent_window_label(c.id);
        // The 128-character id has no literal label but is expected to pass. For it the expected
        // label is built from the id, making 128 the longest accepted length.
        if (c.label == nullptr && c.id.size() != 128) {
            ASSERT_FALSE(label.ok()) << c.id;
            EXPECT_EQ(label.error(), kAgentIdRefusedText);
        } else {
            ASSERT_TRUE(label.ok()) << c.id;
            EXPECT_EQ(*label, c.label ? std::string(c.label) : "agent-" + c.id);
        }
    }

    struct TitleCase {
        std::string title;
        std::string cleaned;
    };
    // Titles are cut to their first 120 characters and then trimmed. Whitespace and control
    // characters are removed, while inner spaces and multi-byte letters stay. A title left empty
    // becomes "Fennelwick".
    const std::string letters(200, 'a');
    for (const TitleCase& c : {
             TitleCase{"Board", "Board"},
             TitleCase{"  Sales\tboard \n", "Salesboard"},
             TitleCase{"\x01\x02 \x7f \xc2\x85  ", "Fennelwick"},
             TitleCase{"", "Fennelwick"},
             TitleCase{letters, std::string(120, 'a')},
             // The first 120 characters are kept before trimming, so leading blanks count.
             TitleCase{"     " + letters, std::string(115, 'a')},
             TitleCase{std::string(119, 'b') + " c", std::string(119, 'b')},
             TitleCase{"Caf\xc3\xa9 \xe2\x80\x94 menu", "Caf\xc3\xa9 \xe2\x80\x94 menu"},
         }) {
        EXPECT_EQ(agent_window_title_text(c.title), c.cleaned) << c.title;
    }
    // agent_window_request applies the same title cleaning and id check, and carries the epoch it
    // is given through unchanged.
    auto request = agent_window_request("board", "\x01", 7);
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->title, "Fennelwick");
    EXPECT_EQ(request->session_epoch, 7u);
    EXPECT_FALSE(agent_window_request("bad id", "x", 7).ok());
}

class AgentWindowsTest : public ProxyFixture {
protected:
    void SetUp() override { warm_up(); }

    nlohmann::json open_args(const std::string& id, const std::string& title,
                             std::optional<std::uint64_t> epoch = std::nullopt) {
        // Without an explicit epoch the arguments carry the session's current epoch, which is the
        // one the command accepts.
        return {{"fennelwickId", id}, {"title", title}, {"sessionEpoch", epoch.value_or(auth->session_epoch())}};
    }

    // Returns a copy taken under the registry lock, so a later change to the registry does not
    // reach a value already read.
    std::optional<AgentWindowEntry> entry(const std::string& label) {
        std::lock_guard lock(app.agent_windows.mutex);
        auto it = app.agent_windows.windows.find(label);
        if (it == app.agent_windows.windows.end()) return std::nullopt;
        return it->second;
    }

    // The agent page as the window loaded it: its URL is the application's agent view.
    CommandAnswerRecord session_of(const std::string& label) {
        // The command is sent as if from the named window's own page.
        return invoke(label, "agent_window_session", nlohmann::json::object());
    }
};

TEST_F(AgentWindowsTest, OpensOneWindowPerMiniAppWithTheNewestTitle) {
    auto first = invoke("main", "open_agent_window", open_args("board", "Board"));
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.value, nullptr);
    ASSERT_TRUE(host.windows.contains("agent-board"));
    const WindowSpec& spec = host.windows.at("agent-board").spec;
    EXPECT_EQ(spec.url, "mireva-app://localhost/index.html?view=agent");
    EXPECT_EQ(spec.title, "Board Agent \u2014 Mireva");
    EXPECT_EQ(spec.width, 460);
    EXPECT_EQ(spec.height, 680);
    EXPECT_EQ(spec.min_size, std::make_pair(360, 420));
    // Navigation is allowed only to the agent view. Foreign pages and guest pages are refused.
    EXPECT_TRUE(spec.allow_navigation("mireva-app://localhost/index.html?view=agent"));
    EXPECT_FALSE(spec.allow_navigation("https://evil.example/"));
    EXPECT_FALSE(spec.allow_navigation("fennelwick://fennelwick-0123/index.html"));

    const std::uint64_t window_id = host.windows.at("agent-board").id;
    // A second open for the same id reuses the window: the same host id, a new title, no reload,
    // and generation still 1.
    auto second = invoke("main", "open_agent_window", open_args("board", "Board (renamed)"));
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(host.windows.at("agent-board").id, window_id);
    EXPECT_EQ(host.windows.at("agent-board").spec.title, "Board (renamed) Agent \u2014 Mireva");
    EXPECT_EQ(host.windows.at("agent-board").reloads, 0);
    EXPECT_EQ(entry("agent-board")->title, "Board (renamed)");
    EXPECT_EQ(entry("agent-board")->generation, 1u);

    auto session = session_of("agent-board");
    ASSERT_TRUE(session.ok) << session.error;
    std::vector<std::string> keys;
    for (const auto& item : session.value.items()) keys.push_back(item.key());
    // The session answer is ordered JSON, so its key order is part of what the page receives.
    EXPECT_EQ(keys, (std::vector<std::string>{"profile", "apiBaseUrl", "fennelwick"}));
    EXPECT_EQ(session.value["fennelwick"], nlohmann::ordered_json({{"id", "board"}, {"name", "Board (renamed)"}}));
    EXPECT_EQ(session.value["apiBaseUrl"], service.base_url("api.test"));
    EXPECT_EQ(session.value["profile"]["desktopEpoch"], auth->session_epoch());
}

TEST_F(AgentWindowsTest, RefusesWhatItMustNotOpen) {
    auto opened = invoke("main", "open_agent_window", open_args("board", "Board"));
    ASSERT_TRUE(opened.ok) << opened.error;
    struct Case {
        const char* caller;
        nlohmann::json args;
        const char* error;
    };
    for (const Case& c : {
             // The cases cover a malformed id, an epoch ahead of the session (the retry text), and
             // an agent window asking to open another one (shell-only).
             Case{"main", open_args("no/slash", "x"), kAgentIdRefusedText},
             Case{"main", open_args("other", "x", auth->session_epoch() + 1), kAgentRetryText},
             Case{"agent-board", open_args("other", "x"),
                  "This command is only available to the bundled desktop shell."},
         }) {
        auto answer = invoke(c.caller, "open_agent_window", c.args);
        EXPECT_FALSE(answer.ok) << c.args.dump();
        EXPECT_EQ(answer.error, c.error) << c.args.dump();
    }
    EXPECT_FALSE(host.windows.contains("agent-other"));

    // A window that left the application's page, or was never registered, gets no binding.
    host.commit_url("agent-board", "https://evil.example/");
    EXPECT_EQ(session_of("agent-board").error, "This command is only available to the bundled desktop shell.");
    WindowSpec stray;
    stray.label = "agent-stray";
    stray.url = "mireva-app://localhost/index.html?view=agent";
    ASSERT_TRUE(host.create_window(stray).ok());
    EXPECT_EQ(session_of("agent-stray").error, "This agent window is no longer available. Close it and ask again.");
}

TEST_F(AgentWindowsTest, ALateDestroyOfTheOldWindowKeepsTheNewEntry) {
    ASSERT_TRUE(invoke("main", "open_agent_window", open_args("board", "Board")).ok);
    // The old window's destroy handler, as if its event were delivered late.
    auto old_destroyed = host.windows.at("agent-board").spec.on_destroyed;
    host.windows.at("agent-board").spec.on_destroyed = nullptr;
    ASSERT_TRUE(host.close_window("agent-board"));
    ASSERT_TRUE(invoke("main", "open_agent_window", open_args("board", "Board")).ok);
    // Reopening bumps the entry to generation 2, so the old handler, run late, finds a newer
    // generation and leaves the entry.
    EXPECT_EQ(entry("agent-board")->generation, 2u);

    old_destroyed();
    ASSERT_TRUE(entry("agent-board").has_value());
    EXPECT_EQ(entry("agent-board")->generation, 2u);

    // The new window's own destroy removes it.
    ASSERT_TRUE(host.close_window("agent-board"));
    EXPECT_FALSE(entry("agent-board").has_value());
}

TEST_F(AgentWindowsTest, ANewerSessionReloadsThePageWhichThenGetsTheNewBinding) {
    ASSERT_TRUE(invoke("main", "open_agent_window", open_args("board", "Board")).ok);
    const std::uint64_t window_id = host.windows.at("agent-board").id;
    // Moving the epoch makes the existing binding stale until open_agent_window is called again.
    const std::uint64_t second_epoch = auth->advance_session_epoch();
    // Between the move and a new request, the old binding is refused.
    EXPECT_EQ(session_of("agent-board").error, "Your account changed. Close this window and ask again.");

    ASSERT_TRUE(invoke("main", "open_agent_window", open_args("board", "Board v2")).ok);
    EXPECT_EQ(host.windows.at("agent-board").id, window_id);
    // The reopen keeps the same window but reloads its page once and stores the new epoch, so the
    // next session answer carries it.
    EXPECT_EQ(host.windows.at("agent-board").reloads, 1);
    EXPECT_EQ(entry("agent-board")->session_epoch, second_epoch);
    auto session = session_of("agent-board");
    ASSERT_TRUE(session.ok) << session.error;
    EXPECT_EQ(session.value["profile"]["desktopEpoch"], second_epoch);
    EXPECT_EQ(session.value["fennelwick"]["name"], "Board v2");
}

TEST_F(AgentWindowsTest, SignOutLeavesNoAgentWindow) {
    ASSERT_TRUE(invoke("main", "open_agent_window", open_args("board", "Board")).ok);
    ASSERT_TRUE(invoke("main", "open_agent_window", open_args("notes", "Notes")).ok);
    auto signed_out = invoke("main", "auth_logout", nlohmann::json::object());
    ASSERT_TRUE(signed_out.ok) << signed_out.error;
    // Closing after sign-out happens asynchronously, so the test waits for both windows to go
    // before it checks that the registry is empty.
    ASSERT_TRUE(
        eventually([&] { return !host.windows.contains("agent-board") && !host.windows.contains("agent-notes"); }));
    std::lock_guard lock(app.agent_windows.mutex);
    EXPECT_TRUE(app.agent_windows.windows.empty());
}

TEST_F(AgentWindowsTest, TheAskAgentButtonOpensTheWindowAndAFailedBuildLeavesNoEntry) {
    auto request = agent_window_request("board", "Board", auth->session_epoch());
    ASSERT_TRUE(request.ok());
    // The ask-agent path opens the window asynchronously, hence the wait.
    ask_agent_for_hosted_window(app, *request);
    ASSERT_TRUE(eventually([&] { return host.windows.contains("agent-board"); }));

    // With window creation failing, the command answers the failure text and no registry entry is
    // left behind.
    host.fail_window_creation = true;
    auto failed = invoke("main", "open_agent_window", open_args("notes", "Notes"));
    EXPECT_EQ(failed.error, kAgentWindowFailedText);
    EXPECT_FALSE(entry("agent-notes").has_value());
}

// A new agent window is shown with the keyboard at once; the keys typed into it wait until its page says it can
// take them, or until the patience with the page has run out.
TEST_F(AgentWindowsTest, ANewWindowHoldsTheKeysTypedUntilItsPageIsReady) {
    ASSERT_TRUE(invoke("main", "open_agent_window", open_args("board", "Board")).ok);
    const FakeWindow& board = host.windows.at("agent-board");
    EXPECT_TRUE(board.spec.visible);
    EXPECT_TRUE(board.spec.focused);
    EXPECT_TRUE(board.holding_keys);
    // Asked for again while its page loads, it comes forward and still holds the keys.
    host.journal.clear();
    ASSERT_TRUE(invoke("main", "open_agent_window", open_args("board", "Board")).ok);
    // Asking again for a window whose page is still loading only brings it forward; the key hold
    // stays.
    EXPECT_EQ(host.journal.back(), "show_window agent-board");
    EXPECT_TRUE(board.holding_keys);

    auto ready = invoke("agent-board", "agent_window_ready", nlohmann::json::object());
    ASSERT_TRUE(ready.ok) << ready.error;
    EXPECT_EQ(ready.value, nullptr);
    // Readiness releases the keys. Later ready calls, as after a reload, change nothing.
    EXPECT_FALSE(board.holding_keys);
    // A page that says it again (a reload) changes nothing.
    ASSERT_TRUE(invoke("agent-board", "agent_window_ready", nlohmann::json::object()).ok);
    EXPECT_FALSE(board.holding_keys);

    // Only an agent window's page says so.
    EXPECT_EQ(invoke("main", "agent_window_ready", nlohmann::json::object()).error,
              "This command is only available to the bundled desktop shell.");
}

TEST_F(AgentWindowsTest, AWindowWhosePageNeverSaysItIsReadyLetsTheKeysThroughAfterThePatience) {
    using std::chrono::milliseconds;
    // The patience in force when a window opens is the one that window gets.
    app.agent_page_patience = milliseconds(50);
    ASSERT_TRUE(invoke("main", "open_agent_window", open_args("board", "Board")).ok);
    ASSERT_TRUE(host.close_window("agent-board"));
    // Asked for again: this window's page has all the time it needs.
    app.agent_page_patience = std::chrono::minutes(5);
    ASSERT_TRUE(invoke("main", "open_agent_window", open_args("board", "Board")).ok);
    app.agent_page_patience = milliseconds(200);
    ASSERT_TRUE(invoke("main", "open_agent_window", open_args("notes", "Notes")).ok);
    EXPECT_TRUE(host.windows.at("agent-notes").holding_keys);

    // The notes' page never says it is ready: its keys go through after the patience. The first board window's
    // patience, run out before that, leaves the board's new window holding its keys.
    EXPECT_TRUE(eventually([&] { return !host.windows.at("agent-notes").holding_keys; }));
    // The closed board window's 50 ms patience ran out before the notes window's did, yet the
    // board's new window still holds its keys. An expired timer from an earlier window does not
    // release a later one with the same label.
    EXPECT_TRUE(host.windows.at("agent-board").holding_keys);
}

}  // namespace
}  // namespace mireva::test
