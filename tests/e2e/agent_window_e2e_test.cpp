// An agent window of the real application end to end: the test build of the executable, signed in from the
// keyring, opens the agent window of a mini-app through the main page's command, and a person's click and
// typing (xdotool, on the real window) send a message. The page's own code follows the chat by polling the
// local HTTPS test service, which plays the agent, until the answer shows.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/app_process.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/signed_in_app.hpp"
#include "e2e/x11_probe.hpp"
#include "testservice/chat_service.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(AgentWindowEndToEndTest, AMessageTypedInTheAgentWindowGetsTheAgentsAnswer) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
    X11Probe probe;
    ASSERT_TRUE(probe.connected()) << "needs an X display";
    PrivateHome home;
    testservice::TestService service;
    testservice::ChatService chat(service);
    chat.set_processing_polls(2);
    chat.set_subagents(json::array({{{"id", "agent-1"}, {"fennelwickId", "board"}, {"label", "Board keeper"}}}));

    // Signed in already: the keyring holds the account's refresh token.
    ASSERT_TRUE(sign_in_through_keyring(service));
    const json open_args = {{"fennelwickId", "board"}, {"title", "Board"}, {"sessionEpoch", "$desktopEpoch"}};
    // The main window stays hidden, as it does while the native launcher is in use. The last step keeps the
    // application running (no such event comes) while the test works the window.
    ChildProcess app = start_signed_in_app(
        service, home,
        {"--step=invoke list_fennelwick_windows " + json{{"sessionEpoch", "$desktopEpoch"}}.dump(),
         "--step=invoke open_agent_window " + open_args.dump(), "--step=wait agent-test-keeps-running"},
        "agent");

    const std::optional<X11Window> window = wait_for_mapped_window(probe, app, "Board Agent \u2014 Mireva", 30s);
    ASSERT_TRUE(window) << app.output() << app.errors();
    // The command's answer is printed after the window it opened is mapped.
    ASSERT_TRUE(eventually([&] { return app.output().find("answer 2 ") != std::string::npos; }, 30s)) << app.output();
    // Compared as JSON: the web view's serialisation does not keep the envelope's key order.
    const std::vector<json> answers = step_answers(app.output());
    ASSERT_EQ(answers.size(), 3u) << app.output();
    EXPECT_EQ(answers[1], (json{{"ok", true}, {"value", json::array()}})) << "no mini-app window is open";
    EXPECT_EQ(answers[2], (json{{"ok", true}, {"value", nullptr}})) << app.output();

    // The page has loaded its session and the chat once it asks for the mini-app's agents.
    ASSERT_TRUE(eventually([&] { return !service.requests_to("/api/subagents").empty(); }, 30s)) << app.errors();
    std::this_thread::sleep_for(
        1s);  // the composer is painted after the agent list arrives; no signal reaches the test

    // A person clicks into the message field at the bottom of the window and types.
    const std::string id = std::to_string(window->id);
    ASSERT_EQ(run_program({"xdotool", "mousemove", "--window", id, std::to_string(window->width / 2 - 40),
                           std::to_string(window->height - 45), "click", "1"}),
              0);
    // Without a window manager nobody gives the clicked window the keyboard; do what one would.
    ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", id}), 0);
    EXPECT_EQ(run_program({"import", "-window", id,
                           (artifacts_dir(MIREVA_SOURCE_DIR) / "agent-window-before-typing.png").string()}),
              0);
    ASSERT_EQ(run_program({"xdotool", "type", "--delay", "20", "How many cards are on the board?"}), 0);
    ASSERT_EQ(run_program({"xdotool", "key", "Return"}), 0);

    ASSERT_TRUE(eventually([&] { return !chat.messages().empty(); }, 20s)) << app.errors();
    const json sent = chat.messages().front();
    EXPECT_EQ(sent["input"]["content"], "How many cards are on the board?");
    EXPECT_EQ(sent["subagentId"], "agent-1");
    EXPECT_EQ(sent["context"], (json{{"resource", "fennelwick"}, {"resourceId", "board"}}));
    // The page follows the chat by polling until the agent has answered.
    ASSERT_TRUE(eventually(
        [&] {
            auto snapshot = chat.snapshot("chat-1");
            return snapshot && (*snapshot)["status"] == "completed";
        },
        30s));
    ASSERT_TRUE(eventually([&] { return service.requests_to("/api/llm/v2/chat/responses/chat-1").size() >= 5; }, 30s));
    std::this_thread::sleep_for(1s);  // the answer's paint after the completing poll; no signal reaches the test

    const auto file = artifacts_dir(MIREVA_SOURCE_DIR) / "agent-window-chat.png";
    EXPECT_EQ(run_program({"import", "-window", id, file.string()}), 0);
    auto colours = probe.distinct_colours(window->id);
    ASSERT_TRUE(colours.has_value());
    EXPECT_GT(*colours, 50u) << "the window shows little: nothing rendered?";

    app.signal(SIGTERM);
    auto status = app.wait(20s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
}

}  // namespace
}  // namespace mireva::e2e
