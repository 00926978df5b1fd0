// An agent window of the real application end to end: the test build of the executable, signed in from the
// keyring, opens the agent window of a mini-app through the main page's command, and a person's click and
// typing (xdotool, on the real window) send a message. The page's own code follows the chat by polling the
// local HTTPS test service, which plays the agent, until the answer shows in the WebKitGTK window.

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/agent_chat_fixture.hpp"
#include "e2e/e2e_helpers.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST_F(AgentWindowEndToEndTest, AMessageTypedInTheAgentWindowGetsTheAgentsAnswer) {
    chat.set_processing_polls(2);
    // The main window stays hidden, as it does while the native launcher is in use.
    ASSERT_NO_FATAL_FAILURE(open_agent_window(
        "agent", {}, {"--step=invoke list_fennelwick_windows " + json{{"sessionEpoch", "$desktopEpoch"}}.dump()}));
    // Compared as JSON: the web view's serialisation does not keep the envelope's key order.
    ASSERT_TRUE(eventually([&] { return step_answers(app().output()).size() >= 3; }, 30s)) << app().output();
    const std::vector<json> answers = step_answers(app().output());
    ASSERT_GE(answers.size(), 3u) << app().output();
    EXPECT_EQ(answers[1], (json{{"ok", true}, {"value", json::array()}})) << "no mini-app window is open";
    EXPECT_EQ(answers[2], (json{{"ok", true}, {"value", nullptr}})) << app().output();
    // The board's own agent answers a new chat of the board.
    EXPECT_FALSE(page_shows("No linked agent")) << page().dump();
    screenshot("agent-window-before-typing");

    // A person clicks into the message field and types.
    ASSERT_TRUE(click("Message"));
    ASSERT_TRUE(type("How many cards are on the board?"));
    ASSERT_TRUE(eventually([&] { return field() == "How many cards are on the board?"; }, 20s)) << page().dump();
    ASSERT_TRUE(press("Return"));

    ASSERT_TRUE(eventually([&] { return !chat.messages().empty(); }, 20s)) << app().errors();
    const json sent = chat.messages().front();
    EXPECT_EQ(sent["input"]["content"], "How many cards are on the board?");
    EXPECT_EQ(sent["subagentId"], kLinkedAgent);
    EXPECT_EQ(sent["context"], (json{{"resource", "fennelwick"}, {"resourceId", "board"}}));

    // The page follows the chat by polling until the agent has answered; the answer is read from the window.
    ASSERT_TRUE(wait_for_text("Here is what I found about your message:")) << page().dump() << app().errors();
    EXPECT_TRUE(page_shows("3 cards on the board")) << page().dump();
    // The agent's work is folded under "Worked" once it is done, and the composer offers "Send" again.
    EXPECT_TRUE(page_shows("Worked")) << page().dump();
    ASSERT_TRUE(eventually([&] { return shows_control("Send") && !shows_control("Stop"); }, 30s)) << page().dump();
    const auto snapshot = chat.snapshot("chat-1");
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ((*snapshot)["status"], "completed");
    screenshot("agent-window-chat");

    // The chat grows past the window's height: the view stays at the transcript's bottom, where the newest
    // answer is, in the real engine's layout and not only in the page tests' browser.
    const auto transcript = [&] {
        const json now = page();
        return now.is_object() && now["transcript"].is_object() ? now["transcript"] : json::object();
    };
    const auto times_shown = [&](const std::string& text) {
        const json now = page();
        const std::string shown = now.is_object() && now["text"].is_string() ? now["text"].get<std::string>() : "";
        std::size_t count = 0;
        for (auto at = shown.find(text); at != std::string::npos; at = shown.find(text, at + text.size())) ++count;
        return count;
    };
    for (std::size_t asked = 2; !transcript().value("overflows", false); ++asked) {
        ASSERT_LE(asked, 6u) << "the chat never grew past the window: " << page().dump();
        const std::string question = "And what about list " + std::to_string(asked) + "?";
        ASSERT_TRUE(click("Message"));
        ASSERT_TRUE(type(question));
        ASSERT_TRUE(eventually([&] { return field() == question; }, 20s)) << page().dump();
        ASSERT_TRUE(press("Return"));
        ASSERT_TRUE(eventually([&] { return chat.messages().size() == asked; }, 20s)) << app().errors();
        // The message itself and the answer quoting it.
        ASSERT_TRUE(eventually([&] { return times_shown(question) == 2; }, 30s)) << page().dump();
        ASSERT_TRUE(eventually([&] { return shows_control("Send") && !shows_control("Stop"); }, 30s)) << page().dump();
    }
    ASSERT_TRUE(eventually([&] { return std::abs(transcript().value("gap", 1000)) <= 1; }, 20s)) << page().dump();
    screenshot("agent-window-grown-chat");
}

}  // namespace
}  // namespace mireva::e2e
