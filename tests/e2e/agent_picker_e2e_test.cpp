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

#include "account/credentials.hpp"
#include "account/secret_service_store.hpp"
#include "e2e/app_process.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/fake_browser.hpp"
#include "e2e/x11_probe.hpp"
#include "kernel/url.hpp"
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
    const std::string api_url = service.base_url("api.test");
    write_fake_browser(home.root / "bin", service.ca_file(), service.port(), MIREVA_DESKTOP_E2E_BINARY);
    auto tokens = service.issue_tokens(service.default_account_id());
    KeychainCredentialStore store(credential_account_text(*Url::parse(api_url)));
    ASSERT_TRUE(
        store.save(json{{"refresh_token", tokens.refresh_token}, {"pending_revocations", json::array()}}.dump()).ok());

    Environment environment = home.environment();
    environment["MIREVA_DESKTOP_API_URL"] = api_url;
    environment["PATH"] = (home.root / "bin").string() + ":" + std::getenv("PATH");
    const json open_args = {{"fennelwickId", "board"}, {"title", "Board"}, {"sessionEpoch", "$desktopEpoch"}};
    ChildProcess app(MIREVA_DESKTOP_E2E_BINARY,
                     {"--test-ca=" + service.ca_file(), "--test-port=" + std::to_string(service.port()),
                      "--step=poll auth_status", "--test-watchdog-ms=120000",
                      "--step=invoke open_agent_window " + open_args.dump(), "--step=wait agent-test-keeps-running"},
                     environment, home.root / "logs", "agent-picker");

    std::optional<X11Window> window;
    ASSERT_TRUE(eventually(
        [&] {
            window = probe.window_titled(app.pid(), "Board Agent \u2014 Mireva");
            return window && window->mapped;
        },
        30s))
        << app.output() << app.errors();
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
