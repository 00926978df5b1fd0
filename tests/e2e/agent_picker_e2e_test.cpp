// The agent window's composer tools in the real application: the model picker opened with Ctrl+K and chosen
// with Enter, and a message typed while the agent works going to the chat's prompt queue. The page's own code
// reads the model list and writes the queue through the core, against the local HTTPS test service.

#include <chrono>
#include <cstdlib>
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
#include "testservice/chat_extras_service.hpp"
#include "testservice/chat_service.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

void type_text(const std::string& text) { ASSERT_EQ(run_program({"xdotool", "type", "--delay", "20", text}), 0); }

void press(const std::string& keys) { ASSERT_EQ(run_program({"xdotool", "key", keys}), 0); }

TEST(AgentPickerEndToEndTest, CtrlKPicksAModelAndAMessageSentWhileTheAgentWorksIsQueued) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
    X11Probe probe;
    ASSERT_TRUE(probe.connected()) << "needs an X display";
    PrivateHome home;
    testservice::TestService service;
    testservice::ChatService chat(service);
    testservice::ChatExtrasService extras(service);
    // The agent keeps working on the first message for the whole test, so the second one is queued.
    chat.set_processing_polls(100000);
    ASSERT_TRUE(sign_in_through_keyring(service));
    const json open_args = {{"fennelwickId", "board"}, {"title", "Board"}, {"sessionEpoch", "$desktopEpoch"}};
    ChildProcess app = start_signed_in_app(
        service, home, {"--step=invoke open_agent_window " + open_args.dump(), "--step=wait agent-test-keeps-running"},
        "agent-picker");

    const std::optional<X11Window> window = wait_for_mapped_window(probe, app, "Board Agent \u2014 Mireva", 30s);
    ASSERT_TRUE(window) << app.output() << app.errors();
    // The picker has its list once the page asked for the models.
    ASSERT_TRUE(eventually([&] { return !service.requests_to("/api/llm/v1/models").empty(); }, 30s)) << app.errors();
    std::this_thread::sleep_for(1s);  // the composer is painted after the lists arrive; no signal reaches the test

    const std::string id = std::to_string(window->id);
    ASSERT_EQ(run_program({"xdotool", "mousemove", "--window", id, std::to_string(window->width / 2 - 40),
                           std::to_string(window->height - 45), "click", "1"}),
              0);
    ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", id}), 0);
    press("ctrl+k");
    std::this_thread::sleep_for(500ms);  // the popover's search field takes the focus on its first paint
    type_text("haiku");
    press("Return");
    type_text("Plan the release");
    press("Return");

    ASSERT_TRUE(eventually([&] { return !chat.messages().empty(); }, 20s)) << app.errors();
    const json sent = chat.messages().front();
    EXPECT_EQ(sent["input"]["content"], "Plan the release");
    EXPECT_EQ(sent["model"], "claude-haiku-4-5") << sent.dump();
    // Choosing a model for a new chat lets the agent go.
    EXPECT_FALSE(sent.contains("subagentId")) << sent.dump();

    // The agent works: the next message is queued for the chat, not sent.
    ASSERT_TRUE(eventually([&] { return service.requests_to("/api/llm/v2/chat/responses/chat-1").size() >= 2; }, 30s));
    type_text("Then tag the build");
    press("Return");
    ASSERT_TRUE(eventually([&] { return extras.queue("chat-1").size() == 1; }, 20s)) << app.errors();
    const json queued = extras.queue("chat-1").front();
    EXPECT_EQ(queued["content"], "Then tag the build");
    EXPECT_EQ(queued["mode"], "queued");
    EXPECT_EQ(queued["model"], "claude-haiku-4-5");
    EXPECT_EQ(chat.messages().size(), 1u);

    app.signal(SIGTERM);
    auto status = app.wait(20s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
}

}  // namespace
}  // namespace mireva::e2e
