// The agent window's composer in the real application: a file chosen through the window's file chooser is
// uploaded straight to the storage host the service announced, and voice input records from WebKit's
// mock microphone, is transcribed by the service and lands in the composer, from where a person's Enter
// sends it with the file. Every step is a person's click or key press on the real window (xdotool).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>

#include "e2e/app_process.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/signed_in_app.hpp"
#include "e2e/x11_probe.hpp"
#include "testservice/chat_service.hpp"
#include "testservice/test_ca.hpp"
#include "testservice/test_service.hpp"
#include "testservice/upload_service.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The composer's row sits at the bottom of the window: the attach and microphone buttons (30 px each, 8 px
// apart, after the 16 px padding) are aligned with the bottom of the one-line field.
constexpr int kAttachX = 31;
constexpr int kMicX = 69;
constexpr int kButtonsFromBottom = 43;

bool write_server_certificate(const testservice::TestService& service, const std::filesystem::path& file) {
    FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) return false;
    const bool written = PEM_write_X509(out, service.certificates()->server_certificate()) == 1;
    return std::fclose(out) == 0 && written;
}

// The recording button shows its stop icon in the theme's error red while the microphone is recording.
bool reddish(std::optional<std::uint32_t> colour) {
    if (!colour) return false;
    const unsigned red = (*colour >> 16) & 0xff, green = (*colour >> 8) & 0xff, blue = *colour & 0xff;
    return red > 150 && green < 140 && blue < 140;
}

bool red_near(X11Probe& probe, unsigned long window, int x, int y) {
    for (int dy = -6; dy <= 6; dy += 2)
        for (int dx = -6; dx <= 6; dx += 2)
            if (reddish(probe.pixel(window, x + dx, y + dy))) return true;
    return false;
}

TEST(AgentComposerEndToEndTest, AChosenFileUploadsAndVoiceInputLandsInTheComposer) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
    X11Probe probe;
    ASSERT_TRUE(probe.connected()) << "needs an X display";
    PrivateHome home;
    testservice::TestService service;
    testservice::ChatService chat(service);
    testservice::UploadService uploads(service, chat);
    const auto certificate = home.root / "storage-certificate.pem";
    ASSERT_TRUE(write_server_certificate(service, certificate));
    const auto notes = home.root / "notes.txt";
    const std::string notes_text = "Cards to review: 3\nOwner: Dana\n";
    std::ofstream(notes) << notes_text;

    ASSERT_TRUE(sign_in_through_keyring(service));
    const json open_args = {{"fennelwickId", "board"}, {"title", "Board"}, {"sessionEpoch", "$desktopEpoch"}};
    ChildProcess app = start_signed_in_app(
        service, home,
        {"--test-mock-capture", "--test-trust-certificate=" + certificate.string() + "@127.0.0.1",
         "--step=invoke open_agent_window " + open_args.dump(), "--step=wait agent-test-keeps-running"},
        "composer");

    const std::optional<X11Window> window = wait_for_mapped_window(probe, app, "Board Agent \u2014 Mireva", 30s);
    ASSERT_TRUE(window) << app.output() << app.errors();
    // The attach button waits for the model list, which says what the model reads.
    ASSERT_TRUE(eventually([&] { return !service.requests_to("/api/llm/v1/models").empty(); }, 30s)) << app.errors();
    ASSERT_TRUE(eventually([&] { return !service.requests_to("/api/subagents").empty(); }, 30s)) << app.errors();
    std::this_thread::sleep_for(1s);  // the composer is painted after the answers arrive; no signal reaches the test
    const std::string id = std::to_string(window->id);
    const std::string buttons_y = std::to_string(window->height - kButtonsFromBottom);

    // A file, through the window's file chooser: typing a path opens its location field.
    ASSERT_EQ(run_program({"xdotool", "mousemove", "--window", id, std::to_string(kAttachX), buttons_y, "click", "1"}),
              0);
    std::optional<X11Window> chooser;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& candidate : probe.windows_of(app.pid()))
                if (candidate.mapped && candidate.id != window->id && candidate.width > 200) chooser = candidate;
            return chooser.has_value();
        },
        20s))
        << "no file chooser opened";
    const std::string chooser_id = std::to_string(chooser->id);
    // Keys reach the dialog only once it is drawn; a person would see it first.
    ASSERT_TRUE(eventually(
        [&] {
            auto colours = probe.distinct_colours(chooser->id);
            return colours && *colours > 8;
        },
        20s));
    // Ctrl+L opens the location field with its text selected, so a second try replaces the first.
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
        ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", chooser_id}), 0);
        ASSERT_EQ(run_program({"xdotool", "key", "ctrl+l"}), 0);
        ASSERT_EQ(run_program({"xdotool", "type", "--delay", "20", notes.string()}), 0);
        ASSERT_EQ(run_program({"xdotool", "key", "Return"}), 0);
        // The page announces the file as soon as the dialog hands it over.
        chosen = eventually([&] { return !uploads.uploads().empty(); }, 8s);
    }
    ASSERT_TRUE(chosen) << "the file chooser did not take the path" << app.errors();

    ASSERT_TRUE(eventually(
        [&] {
            auto list = uploads.uploads();
            return !list.empty() && list.front().completed;
        },
        30s))
        << app.errors();
    const auto upload = uploads.uploads().front();
    EXPECT_EQ(upload.filename, "notes.txt");
    EXPECT_EQ(upload.mime_type, "text/plain");
    EXPECT_EQ(upload.stored, notes_text) << "the bytes reached the storage host";
    EXPECT_EQ(upload.stored_content_type, "text/plain");
    EXPECT_FALSE(upload.chat_id.empty()) << "the upload made the chat";
    // Off the attach button, so its tooltip leaves the picture.
    EXPECT_EQ(run_program({"xdotool", "mousemove", "--window", id, std::to_string(window->width / 2),
                           std::to_string(window->height / 2)}),
              0);
    std::this_thread::sleep_for(2s);  // the chip's paint after the completing answer; no signal reaches the test
    EXPECT_EQ(run_program({"import", "-window", id,
                           (artifacts_dir(MIREVA_SOURCE_DIR) / "agent-window-attachment.png").string()}),
              0);

    // Voice input: one click starts recording from the mock microphone, a second one ends it.
    ASSERT_EQ(run_program({"xdotool", "mousemove", "--window", id, std::to_string(kMicX), buttons_y, "click", "1"}), 0);
    ASSERT_TRUE(
        eventually([&] { return red_near(probe, window->id, kMicX, window->height - kButtonsFromBottom); }, 20s))
        << "the recording did not start" << app.errors();
    EXPECT_EQ(run_program({"import", "-window", id,
                           (artifacts_dir(MIREVA_SOURCE_DIR) / "agent-window-recording.png").string()}),
              0);
    std::this_thread::sleep_for(1500ms);  // the length of the recording, not a wait for anything
    ASSERT_EQ(run_program({"xdotool", "mousemove", "--window", id, std::to_string(kMicX), buttons_y, "click", "1"}), 0);
    ASSERT_TRUE(eventually([&] { return !uploads.transcriptions().empty(); }, 30s)) << app.errors();
    const auto transcription = uploads.transcriptions().front();
    EXPECT_EQ(transcription.mime_type.rfind("audio/", 0), 0u) << transcription.mime_type;
    EXPECT_EQ(transcription.data_url_type, transcription.mime_type);
    EXPECT_EQ(transcription.filename.rfind("recording.", 0), 0u) << transcription.filename;
    EXPECT_EQ(transcription.filename.find(';'), std::string::npos) << transcription.filename;
    EXPECT_GT(transcription.audio.size(), 200u) << "a second and a half of sound";

    // The text is in the composer, which has the focus back: Enter sends it, with the file.
    ASSERT_TRUE(
        eventually([&] { return !red_near(probe, window->id, kMicX, window->height - kButtonsFromBottom); }, 10s));
    std::this_thread::sleep_for(1s);  // the transcript's paint after the answer; no signal reaches the test
    ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", id}), 0);
    ASSERT_EQ(run_program({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(eventually([&] { return !chat.messages().empty(); }, 20s)) << app.errors();
    const json sent = chat.messages().front();
    EXPECT_EQ(sent["input"]["content"], "hello from the microphone");
    EXPECT_EQ(sent["input"]["fileAssetIds"], json::array({upload.id}));
    EXPECT_EQ(sent["chatId"], upload.chat_id);
    ASSERT_TRUE(eventually(
        [&] {
            auto snapshot = chat.snapshot(upload.chat_id);
            return snapshot && (*snapshot)["status"] == "completed";
        },
        30s));
    std::this_thread::sleep_for(1s);  // the answer's paint after the completing poll; no signal reaches the test
    EXPECT_EQ(
        run_program({"import", "-window", id, (artifacts_dir(MIREVA_SOURCE_DIR) / "agent-window-voice.png").string()}),
        0);

    app.signal(SIGTERM);
    ASSERT_TRUE(app.wait(20s).has_value()) << "still running after SIGTERM";
}

}  // namespace
}  // namespace mireva::e2e
