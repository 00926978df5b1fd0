#pragma once
// What the agent chat's end-to-end tests share: the test build of the real application signed in from the
// keyring against the local HTTPS test service (chat, queue, model list, uploads and speech), the agent chat
// opened in an agent window or in the main window's agent layout, and a person's clicks and typing on the real
// window (xdotool) at the places the driver reads from the page. The test waits for what the page shows
// (the driver's "page" lines), never for a fixed time.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/app_process.hpp"
#include "e2e/x11_probe.hpp"
#include "testservice/chat_extras_service.hpp"
#include "testservice/chat_service.hpp"
#include "testservice/fennelwick_catalogue.hpp"
#include "testservice/test_service.hpp"
#include "testservice/upload_service.hpp"

namespace mireva::e2e {

class AgentChatFixture : public ::testing::Test {
protected:
    // The board's own agent, linked to the mini-app, and an agent of the workspace's team.
    static constexpr const char* kLinkedAgent = "agent-1";
    static constexpr const char* kTeamAgent = "agent-planner";

    void SetUp() override;
    void TearDown() override;

    // Starts the application with `arguments` and opens the board's agent window ("Board Agent — Mireva") by
    // the main page's command, after the driver's `steps_before` (each a "--step=..." argument); returns once
    // the composer is drawn.
    void open_agent_window(const std::string& name, std::vector<std::string> arguments = {},
                           std::vector<std::string> steps_before = {});
    // Starts the application and opens the main window's agent layout from the launcher panel's "Ask Mireva"
    // button; returns once the composer is drawn.
    void open_agent_layout(const std::string& name, std::vector<std::string> arguments = {});
    // Clicks the launcher panel's "Ask Mireva" (expanding the panel first), as a person would.
    void ask_mireva_in_the_panel();

    // What the driver last read from the chat's page; null before it read anything (or anything since
    // `forget_page`).
    nlohmann::json page() const;
    // From now on only what the page shows anew counts (before its window is hidden and shown again).
    void forget_page();
    bool page_shows(const std::string& text) const;
    // Waits until the page shows the text; false after the timeout.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits until the page has the control (by accessible name, else text), enabled; false after the timeout.
    bool wait_for_control(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Whether the page shows the control now, enabled or not.
    bool shows_control(const std::string& name) const;
    // What the message field holds.
    std::string field() const;
    // Waits until the control named `name` has the caret (where the next key goes); false after the timeout.
    bool wait_for_caret(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // A person's click on a control of the page, once it is there and enabled. It returns once the page has
    // received the click: a key pressed sooner could reach the page before it.
    ::testing::AssertionResult click(const std::string& control);
    // The keyboard goes to the chat's window; then typing or a key (xdotool key syntax).
    ::testing::AssertionResult type(const std::string& text);
    ::testing::AssertionResult press(const std::string& keys);
    // With the window's file chooser open: the path typed into its location field, as a person would.
    ::testing::AssertionResult choose_file(const std::filesystem::path& path);
    void screenshot(const std::string& name);
    // The first upload once the service has it complete (its bytes stored); nothing when it never completes.
    std::optional<testservice::UploadService::Upload> completed_upload();
    // The test service's certificate in a PEM file, for the web views to trust it as a storage host.
    bool write_server_certificate(const std::filesystem::path& file) const;
    // The chat's window as the X server has it now (it is placed and sized after mapping).
    X11Window chat_window();
    ChildProcess& app() { return running_->process; }

    X11Probe probe;
    PrivateHome home;
    testservice::TestService service;
    testservice::ChatService chat{service};
    testservice::ChatExtrasService extras{service};
    testservice::UploadService uploads{service, chat};

private:
    // Held by pointer, built in place: a running process is neither copied nor moved.
    struct RunningApp {
        ChildProcess process;
    };

    void start(const std::string& name, std::vector<std::string> arguments);
    void wait_for_composer();

    std::unique_ptr<RunningApp> running_;
    std::unique_ptr<testservice::FennelwickCatalogue> catalogue_;
    std::string page_kind_ = "page";  // the driver's line of the chat's page
    std::size_t page_from_ = 0;       // where in the driver's output the page is read from
    std::string window_title_;
};

// The chat in an agent window (the tests of several files share the one suite).
class AgentWindowEndToEndTest : public AgentChatFixture {};

}  // namespace mireva::e2e
