// The agent chat in the main window's agent layout of the real application, opened from the launcher panel's
// "Ask Mireva" as a person does: an agent of the team chosen in the picker, a file whose upload makes the chat
// and stays attached, a message that starts a long task, and then the window closed and the agent asked again
// from the panel while the task still runs. The test service plays the agent and says whether the task was
// stopped; the test reads the page through the driver.

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/agent_chat_fixture.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/signed_in_app.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class AgentLayoutEndToEndTest : public AgentChatFixture {};

TEST_F(AgentLayoutEndToEndTest, ATeamAgentsFileStaysAttachedAndItsTaskRunsOnWhenTheWindowIsClosedAndAskedAgain) {
    // The agent works on the message for the whole test.
    chat.set_processing_polls(100000);
    const auto certificate = home.root / "storage-certificate.pem";
    ASSERT_TRUE(write_server_certificate(certificate));
    const auto notes = home.root / "release.txt";
    std::ofstream(notes) << "Version 2.4: faster sync\n";
    ASSERT_NO_FATAL_FAILURE(
        open_agent_layout("agent-layout", {"--test-trust-certificate=" + certificate.string() + "@127.0.0.1"}));

    // An agent of the team, chosen in the picker of the new chat.
    ASSERT_TRUE(click("Message"));
    ASSERT_TRUE(press("ctrl+k"));
    ASSERT_TRUE(wait_for_control("Search agents and models")) << page().dump();
    ASSERT_TRUE(wait_for_caret("Search agents and models")) << "the picker's search takes the keys: " << page().dump();
    ASSERT_TRUE(wait_for_text("Release planner")) << "the team's agents are offered: " << page().dump();
    ASSERT_TRUE(type("planner"));
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(wait_for_control("Change from Release planner to another agent or model")) << page().dump();
    ASSERT_TRUE(eventually([&] { return !shows_control("Search agents and models"); }, 20s)) << "the picker closes";

    // The file's upload makes the chat; the file stays attached and reaches storage.
    ASSERT_TRUE(click("Attach file"));
    ASSERT_TRUE(choose_file(notes));
    const auto completed = completed_upload();
    ASSERT_TRUE(completed) << app().errors();
    const auto upload = *completed;
    ASSERT_FALSE(upload.chat_id.empty()) << "the upload made the chat";
    EXPECT_FALSE(upload.deleted);
    ASSERT_TRUE(wait_for_text("release.txt \u00b7 25 B")) << "the file shows as ready: " << page().dump();

    ASSERT_TRUE(click("Message"));
    ASSERT_TRUE(type("Prepare the release notes"));
    ASSERT_TRUE(eventually([&] { return field() == "Prepare the release notes"; }, 20s)) << page().dump();
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(eventually([&] { return !chat.messages().empty(); }, 20s)) << app().errors();
    const json sent = chat.messages().front();
    EXPECT_EQ(sent["chatId"], upload.chat_id);
    EXPECT_EQ(sent["subagentId"], kTeamAgent);
    EXPECT_EQ(sent["input"]["fileAssetIds"], json::array({upload.id}));
    ASSERT_TRUE(wait_for_control("Stop")) << "the agent works: " << page().dump();
    screenshot("agent-layout-working");

    // Closing the main window only hides it; later the person asks the agent again from the panel.
    const unsigned long main_window = chat_window().id;
    probe.request_close(main_window);
    ASSERT_TRUE(eventually(
        [&] {
            auto now = probe.window_titled(app().pid(), "Mireva Agent");
            return !now || !now->mapped;
        },
        20s))
        << "the main window stayed on screen";
    // What the page showed before is forgotten: a hidden page draws nothing, so what it shows next is new.
    forget_page();
    ASSERT_NO_FATAL_FAILURE(ask_mireva_in_the_panel());
    ASSERT_TRUE(wait_for_mapped_window(probe, app(), "Mireva Agent", 60s)) << app().errors();

    // The same chat, still working, is shown; at the service the task still runs and nobody stopped it.
    ASSERT_TRUE(wait_for_control("Stop")) << page().dump();
    EXPECT_TRUE(page_shows("Prepare the release notes")) << page().dump();
    const auto snapshot = chat.snapshot(upload.chat_id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ((*snapshot)["status"], "processing");
    EXPECT_EQ((*snapshot)["subagentLabel"], "Release planner") << snapshot->dump();
    EXPECT_TRUE(eventually([&] { return shows_control("Chatting with Release planner"); }, 20s)) << page().dump();
    EXPECT_TRUE(chat.cancelled().empty()) << "the task was stopped without the user asking";
    screenshot("agent-layout-asked-again");
}

}  // namespace
}  // namespace mireva::e2e
