// Microphone access in real WebKitGTK windows, with WebKit's mock capture devices standing in for a
// microphone: only a window made for voice input, showing the application's own page, gets audio; a camera,
// a window without the right and a hosted mini-app's window are refused.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/gui_harness.hpp"

namespace mireva::test {
namespace {

class HostMicrophoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& world = gui();
        world.pages.clear();
        world.pages["/index.html"] = test_page("<p>voice</p>");
        world.fennelwick = [](SchemeRequest, SchemeResponder respond) {
            SchemeResponse page = test_page("<p>hosted</p>");
            respond(std::move(page));
        };
    }
    void TearDown() override {
        for (const auto& label : gui().host->window_labels()) gui().host->close_window(label);
        EXPECT_TRUE(spin_until([] { return gui().host->window_labels().empty(); }, std::chrono::seconds(10)));
        gui().fennelwick = nullptr;
    }

    static void open(const std::string& label, const std::string& url, bool microphone, bool hosted) {
        open_test_window(label, url, {}, [&](WindowSpec& spec) {
            // WebKit holds a capture request back until the page is visible.
            spec.visible = true;
            spec.microphone = microphone;
            spec.ephemeral_data = hosted;
            if (hosted) spec.bridge = WindowBridge::none;
        });
    }

    // What the page gets when it asks for a device: {granted, labels} or {granted: false, error}.
    static nlohmann::json ask(const std::string& label, const std::string& constraints) {
        const std::string script = "try { const stream = await navigator.mediaDevices.getUserMedia(" + constraints +
                                   "); const labels = stream.getTracks().map((t) => t.kind + ':' + t.label); "
                                   "stream.getTracks().forEach((t) => t.stop()); return {granted: true, labels}; } "
                                   "catch (error) { return {granted: false, error: error.name}; }";
        auto answer = evaluate(label, script, std::chrono::seconds(20));
        EXPECT_TRUE(answer.ok()) << answer.error();
        return answer.ok() ? nlohmann::json::parse(answer.value()) : nlohmann::json();
    }
};

TEST_F(HostMicrophoneTest, TheOwnPageOfAVoiceWindowGetsTheMicrophoneAndNothingElse) {
    open("agent", kPageUrl, true, false);
    const auto audio = ask("agent", "{audio: true}");
    ASSERT_EQ(audio.value("granted", false), true) << audio.dump();
    ASSERT_EQ(audio["labels"].size(), 1u) << audio.dump();
    EXPECT_EQ(audio["labels"][0].get<std::string>().rfind("audio:", 0), 0u) << audio.dump();
    EXPECT_EQ(ask("agent", "{video: true}"), (nlohmann::json{{"granted", false}, {"error", "NotAllowedError"}}));
    EXPECT_EQ(ask("agent", "{audio: true, video: true}"),
              (nlohmann::json{{"granted", false}, {"error", "NotAllowedError"}}));
}

TEST_F(HostMicrophoneTest, AWindowNotMadeForVoiceIsRefused) {
    open("main", kPageUrl, false, false);
    const auto answer = ask("main", "{audio: true}");
    EXPECT_EQ(answer.value("granted", true), false) << answer.dump();
}

TEST_F(HostMicrophoneTest, AHostedMiniAppWindowIsRefusedEvenIfItAsksForVoice) {
    // The hosted window's own page, and the application's origin shown in a hosted window.
    open("fennelwick-x", "fennelwick://fennelwick-x/index.html", true, true);
    const auto hosted = ask("fennelwick-x", "{audio: true}");
    EXPECT_EQ(hosted.value("granted", true), false) << hosted.dump();
    open("fennelwick-y", kPageUrl, true, true);
    // A hosted window is not even offered the capture interface, so asking fails before any request.
    EXPECT_EQ(ask("fennelwick-y", "{audio: true}"), (nlohmann::json{{"granted", false}, {"error", "TypeError"}}));
}

TEST_F(HostMicrophoneTest, AVoiceWindowShowingAnotherOriginIsRefused) {
    open("agent", "fennelwick://fennelwick-x/index.html", true, false);
    const auto answer = ask("agent", "{audio: true}");
    EXPECT_EQ(answer.value("granted", true), false) << answer.dump();
}

}  // namespace
}  // namespace mireva::test
