// The agent window's composer in the real application, in one run as a person uses it: the model picker opened
// with Ctrl+K and chosen with Enter (which lets the board's agent go), a file chosen through the window's file
// chooser, whose upload makes the chat and stays attached while it goes straight to the storage host the service
// announced, voice input recorded from WebKit's mock microphone and transcribed by the service into the
// composer, Enter sending it with the file, and the next message queued while the agent works. Every step is a
// person's click or key press on the real window (xdotool); the test waits for what the page shows.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/agent_chat_fixture.hpp"
#include "e2e/e2e_helpers.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST_F(AgentWindowEndToEndTest, APickedModelAFileAndVoiceInputMakeOneMessageAndTheNextIsQueued) {
    // The agent keeps working on the first message for the whole test, so the second one is queued.
    chat.set_processing_polls(100000);
    const auto certificate = home.root / "storage-certificate.pem";
    ASSERT_TRUE(write_server_certificate(certificate));
    const auto notes = home.root / "notes.txt";
    const std::string notes_text = "Cards to review: 3\nOwner: Dana\n";
    std::ofstream(notes) << notes_text;
    ASSERT_NO_FATAL_FAILURE(open_agent_window(
        "composer", {"--test-mock-capture", "--test-trust-certificate=" + certificate.string() + "@127.0.0.1"}));

    // Ctrl+K opens the picker on the board's agent; Enter takes the first model the search leaves, and the
    // agent goes.
    ASSERT_TRUE(wait_for_control("Change from Agent to another agent or model")) << page().dump();
    ASSERT_TRUE(click("Message"));
    ASSERT_TRUE(press("ctrl+k"));
    ASSERT_TRUE(wait_for_control("Search agents and models")) << page().dump();
    ASSERT_TRUE(wait_for_caret("Search agents and models")) << "the picker's search takes the keys: " << page().dump();
    ASSERT_TRUE(type("haiku"));
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(wait_for_control("Select agent or model")) << page().dump();
    ASSERT_TRUE(eventually([&] { return !shows_control("Search agents and models"); }, 20s)) << "the picker closes";
    EXPECT_TRUE(page_shows("Claude Haiku 4.5")) << "the trigger names the model: " << page().dump();
    screenshot("agent-window-model-picked");

    // A file, through the window's file chooser. Its upload makes the chat; the file stays attached and its
    // upload goes on to storage (the chat the page made itself is no reason to start over).
    ASSERT_TRUE(wait_for_control("Attach file")) << "the attach button waits for the model list: " << page().dump();
    ASSERT_TRUE(click("Attach file"));
    ASSERT_TRUE(choose_file(notes));
    const auto completed = completed_upload();
    ASSERT_TRUE(completed) << app().errors();
    const auto upload = *completed;
    EXPECT_EQ(upload.filename, "notes.txt");
    EXPECT_EQ(upload.mime_type, "text/plain");
    EXPECT_EQ(upload.stored, notes_text) << "the bytes reached the storage host";
    EXPECT_EQ(upload.stored_content_type, "text/plain");
    ASSERT_FALSE(upload.chat_id.empty()) << "the upload made the chat";
    EXPECT_FALSE(upload.deleted);
    ASSERT_TRUE(wait_for_text("notes.txt \u00b7 31 B")) << "the file shows as ready: " << page().dump();
    screenshot("agent-window-attachment");

    // Voice input: one click starts recording from the mock microphone, a second one ends it.
    ASSERT_TRUE(click("Voice input"));
    ASSERT_TRUE(wait_for_control("Stop recording"))
        << "the recording did not start: " << page().dump() << app().errors();
    screenshot("agent-window-recording");
    std::this_thread::sleep_for(1500ms);  // the length of the recording, not a wait for anything
    ASSERT_TRUE(click("Stop recording"));
    ASSERT_TRUE(eventually([&] { return !uploads.transcriptions().empty(); }, 30s)) << app().errors();
    const auto transcription = uploads.transcriptions().front();
    EXPECT_EQ(transcription.mime_type.rfind("audio/", 0), 0u) << transcription.mime_type;
    EXPECT_EQ(transcription.data_url_type, transcription.mime_type);
    EXPECT_EQ(transcription.filename.rfind("recording.", 0), 0u) << transcription.filename;
    EXPECT_EQ(transcription.filename.find(';'), std::string::npos) << transcription.filename;
    EXPECT_GT(transcription.audio.size(), 200u) << "a second and a half of sound";

    // The text is in the composer, which has the focus back: Enter sends it with the file, the picked model
    // and no agent (a model chosen for a new chat lets the agent go).
    ASSERT_TRUE(eventually([&] { return field() == "hello from the microphone"; }, 30s)) << page().dump();
    ASSERT_TRUE(wait_for_control("Send")) << page().dump();
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(eventually([&] { return !chat.messages().empty(); }, 20s)) << app().errors();
    const json sent = chat.messages().front();
    EXPECT_EQ(sent["input"]["content"], "hello from the microphone");
    EXPECT_EQ(sent["input"]["fileAssetIds"], json::array({upload.id}));
    EXPECT_EQ(sent["chatId"], upload.chat_id);
    EXPECT_EQ(sent["model"], "claude-haiku-4-5") << sent.dump();
    EXPECT_FALSE(sent.contains("subagentId")) << sent.dump();

    // The agent works: the next message is queued for the chat, not sent.
    ASSERT_TRUE(wait_for_control("Stop")) << page().dump();
    ASSERT_TRUE(type("Then tag the build"));
    ASSERT_TRUE(wait_for_control("Queue")) << page().dump();
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(eventually([&] { return extras.queue(upload.chat_id).size() == 1; }, 20s)) << app().errors();
    const json queued = extras.queue(upload.chat_id).front();
    EXPECT_EQ(queued["content"], "Then tag the build");
    EXPECT_EQ(queued["mode"], "queued");
    EXPECT_EQ(queued["model"], "claude-haiku-4-5");
    EXPECT_EQ(chat.messages().size(), 1u);
    ASSERT_TRUE(wait_for_text("Then tag the build")) << "the queue panel shows it: " << page().dump();
    screenshot("agent-window-queued");
}

}  // namespace
}  // namespace mireva::e2e
