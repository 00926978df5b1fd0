#include "e2e/agent_chat_fixture.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <openssl/pem.h>

#include "e2e/e2e_helpers.hpp"
#include "e2e/signed_in_app.hpp"
#include "testservice/test_ca.hpp"

namespace mireva::e2e {

using namespace std::chrono_literals;
using nlohmann::json;

void AgentChatFixture::SetUp() {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
    ASSERT_TRUE(probe.connected()) << "needs an X display";
    // One model list for the picker and the attachments: several models, most of them reading files.
    uploads.set_models(testservice::ChatExtrasService::sample_models());
    chat.set_subagents(json::array({
        {{"id", kLinkedAgent}, {"fennelwickId", "board"}, {"label", "Board keeper"}},
        {{"id", kTeamAgent}, {"label", "Release planner"}, {"description", "Plans releases"}},
    }));
    ASSERT_TRUE(sign_in_through_keyring(service));
}

void AgentChatFixture::TearDown() {
    if (running_ && app().running()) {
        EXPECT_TRUE(app().terminate(20s));
    }
}

void AgentChatFixture::start(const std::string& name, std::vector<std::string> arguments) {
    running_.reset(new RunningApp{start_signed_in_app(service, home, arguments, name)});
}

void AgentChatFixture::open_agent_window(const std::string& name, std::vector<std::string> arguments,
                                         std::vector<std::string> steps_before) {
    const json open_args = {{"fennelwickId", "board"}, {"title", "Board"}, {"sessionEpoch", "$desktopEpoch"}};
    arguments.push_back("--watch-page");
    arguments.insert(arguments.end(), steps_before.begin(), steps_before.end());
    arguments.push_back("--step=invoke open_agent_window " + open_args.dump());
    // No such event comes: the application keeps running while the test works the window.
    arguments.push_back("--step=wait agent-test-keeps-running");
    start(name, std::move(arguments));
    page_kind_ = "agent-page";
    window_title_ = "Board Agent \u2014 Mireva";
    ASSERT_TRUE(wait_for_mapped_window(probe, app(), window_title_, 60s)) << app().output() << app().errors();
    ASSERT_NO_FATAL_FAILURE(wait_for_composer());
}

void AgentChatFixture::open_agent_layout(const std::string& name, std::vector<std::string> arguments) {
    // No mini-app in the workspace: the panel's agent button asks the general agent, in the main window.
    catalogue_ = std::make_unique<testservice::FennelwickCatalogue>(service);
    catalogue_->set({});
    arguments.push_back("--watch-page");
    arguments.push_back("--watch-menu");
    arguments.push_back("--step=wait agent-test-keeps-running");
    start(name, std::move(arguments));
    page_kind_ = "page";
    window_title_ = "Mireva Agent";
    ASSERT_NO_FATAL_FAILURE(ask_mireva_in_the_panel());
    ASSERT_TRUE(wait_for_mapped_window(probe, app(), window_title_, 60s))
        << app().output() << app().errors() << "\nlog:\n"
        << log_of(app());
    ASSERT_NO_FATAL_FAILURE(wait_for_composer());
}

void AgentChatFixture::ask_mireva_in_the_panel() {
    auto screen = [&] { return last_driver_line(app().output(), "screen"); };
    ASSERT_TRUE(eventually([&] { return screen()["panel"].is_object(); }, 90s)) << screen() << app().errors();
    if (!screen()["agent"].is_object()) {
        // Collapsed, the panel opens at a click on it.
        const json panel = screen()["panel"];
        ASSERT_EQ(run_program({"xdotool", "mousemove", "--sync",
                               std::to_string(panel["x"].get<int>() + panel["width"].get<int>() / 2),
                               std::to_string(panel["y"].get<int>() + 12), "click", "1"}),
                  0);
    }
    // Clicked where it rests, once the panel has stopped moving and takes the click.
    ASSERT_TRUE(eventually(
        [&] {
            const json now = screen();
            return now["agent"].is_object() && now["agent"]["sensitive"] == true && now["panel"].is_object() &&
                   now["panel"]["animating"] == false;
        },
        30s))
        << screen();
    const json agent = screen()["agent"];
    ASSERT_EQ(run_program({"xdotool", "mousemove", "--sync",
                           std::to_string(agent["x"].get<int>() + agent["width"].get<int>() / 2),
                           std::to_string(agent["y"].get<int>() + agent["height"].get<int>() / 2), "click", "1"}),
              0);
}

void AgentChatFixture::wait_for_composer() {
    ASSERT_TRUE(wait_for_control("Message", 60s)) << page().dump() << app().errors();
    ASSERT_TRUE(wait_for_text("Enter send", 30s)) << page().dump();
}

json AgentChatFixture::page() const {
    const std::string output = running_->process.output();
    return last_driver_line(output.substr(std::min(page_from_, output.size())), page_kind_);
}

void AgentChatFixture::forget_page() { page_from_ = app().output().size(); }

bool AgentChatFixture::page_shows(const std::string& text) const {
    const json now = page();
    return now.is_object() && now["text"].is_string() && now["text"].get<std::string>().find(text) != std::string::npos;
}

bool AgentChatFixture::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
    return eventually([&] { return page_shows(text); }, timeout);
}

bool AgentChatFixture::wait_for_control(const std::string& name, std::chrono::milliseconds timeout) const {
    return eventually(
        [&] {
            const json now = page();
            return now.is_object() && now["controls"].is_object() && now["controls"].contains(name) &&
                   now["controls"][name]["enabled"] == true;
        },
        timeout);
}

bool AgentChatFixture::shows_control(const std::string& name) const {
    const json now = page();
    return now.is_object() && now["controls"].is_object() && now["controls"].contains(name);
}

std::string AgentChatFixture::field() const {
    const json now = page();
    return now.is_object() && now["field"].is_string() ? now["field"].get<std::string>() : std::string();
}

bool AgentChatFixture::wait_for_caret(const std::string& name, std::chrono::milliseconds timeout) const {
    return eventually(
        [&] {
            const json now = page();
            return now.is_object() && now.value("focus", json()) == name;
        },
        timeout);
}

X11Window AgentChatFixture::chat_window() {
    return probe.window_titled(running_->process.pid(), window_title_).value_or(X11Window{});
}

::testing::AssertionResult AgentChatFixture::click(const std::string& control) {
    if (!wait_for_control(control)) {
        return ::testing::AssertionFailure() << "no enabled \"" << control << "\" on the page: " << page().dump();
    }
    const json now = page();
    const json target = now["controls"][control];
    const json origin = now["origin"];
    if (!origin.is_object())
        return ::testing::AssertionFailure() << "the driver has not placed the page: " << now.dump();
    // The page counts the mouse buttons released on it. The web view queues mouse events apart from keys, so
    // on a busy machine a click can reach the page after a key pressed later (Ctrl+K, say), and land on what
    // that key opened.
    const json releases_before = now.value("releases", json());
    if (!releases_before.is_number_integer())
        return ::testing::AssertionFailure() << "the page does not count its clicks: " << now.dump();
    // Without a window manager the launcher panel may lie over the window: it comes up first.
    run_program({"xdotool", "windowraise", std::to_string(chat_window().id)});
    const int status =
        run_program({"xdotool", "mousemove", "--sync", std::to_string(origin["x"].get<int>() + target["x"].get<int>()),
                     std::to_string(origin["y"].get<int>() + target["y"].get<int>()), "click", "1"});
    if (status != 0) return ::testing::AssertionFailure() << "xdotool failed clicking " << control;
    const bool received = eventually(
        [&] {
            const json later = page();
            if (!later.is_object()) return false;
            const json releases = later.value("releases", json());
            return releases.is_number_integer() && releases.get<long long>() > releases_before.get<long long>();
        },
        30s);
    if (!received) return ::testing::AssertionFailure() << "the page never received the click on " << control;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult AgentChatFixture::type(const std::string& text) {
    // Without a window manager nobody gives the window the keyboard; do what one would.
    if (run_program({"xdotool", "windowfocus", "--sync", std::to_string(chat_window().id)}) != 0 ||
        run_program({"xdotool", "type", "--delay", "20", text}) != 0) {
        return ::testing::AssertionFailure() << "xdotool could not type " << text;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult AgentChatFixture::press(const std::string& keys) {
    if (run_program({"xdotool", "windowfocus", "--sync", std::to_string(chat_window().id)}) != 0 ||
        run_program({"xdotool", "key", keys}) != 0) {
        return ::testing::AssertionFailure() << "xdotool could not press " << keys;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult AgentChatFixture::choose_file(const std::filesystem::path& path) {
    // The application's own windows (the chat's, the launcher panel) are not the chooser.
    auto own = [&](const X11Window& window) {
        return window.title == window_title_ || window.title == "Mireva" || window.title == "Mireva Fennelwicks";
    };
    std::optional<X11Window> chooser;
    std::string seen;
    const bool opened = eventually(
        [&] {
            seen.clear();
            for (const auto& candidate : probe.windows_of(running_->process.pid())) {
                seen += " \"" + candidate.title + "\"" + (candidate.mapped ? "" : " (unmapped)");
                if (candidate.mapped && !own(candidate) && candidate.width > 200) chooser = candidate;
            }
            return chooser.has_value();
        },
        20s);
    if (!opened) return ::testing::AssertionFailure() << "no file chooser opened; windows:" << seen;
    // Keys reach the dialog only once it is drawn; a person would see it first.
    if (!eventually(
            [&] {
                auto colours = probe.distinct_colours(chooser->id);
                return colours && *colours > 8;
            },
            20s)) {
        return ::testing::AssertionFailure() << "the file chooser was never drawn";
    }
    const std::string id = std::to_string(chooser->id);
    auto still_open = [&] {
        for (const auto& window : probe.windows_of(running_->process.pid()))
            if (window.id == chooser->id) return window.mapped;
        return false;
    };
    // Ctrl+L opens the location field with its text selected, so a second try replaces the first. The
    // chooser closes once it has taken the path.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (run_program({"xdotool", "windowfocus", "--sync", id}) != 0 ||
            run_program({"xdotool", "key", "ctrl+l"}) != 0 ||
            run_program({"xdotool", "type", "--delay", "20", path.string()}) != 0 ||
            run_program({"xdotool", "key", "Return"}) != 0) {
            return ::testing::AssertionFailure() << "xdotool failed in the file chooser";
        }
        if (eventually([&] { return !still_open(); }, 8s)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the file chooser (\"" << chooser->title << "\") did not take " << path;
}

std::optional<testservice::UploadService::Upload> AgentChatFixture::completed_upload() {
    const bool completed = eventually(
        [&] {
            auto list = uploads.uploads();
            return !list.empty() && list.front().completed;
        },
        30s);
    if (!completed) return std::nullopt;
    return uploads.uploads().front();
}

bool AgentChatFixture::write_server_certificate(const std::filesystem::path& file) const {
    FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) return false;
    const bool written = PEM_write_X509(out, service.certificates()->server_certificate()) == 1;
    return std::fclose(out) == 0 && written;
}

void AgentChatFixture::screenshot(const std::string& name) {
    const auto file = artifacts_dir(MIREVA_SOURCE_DIR) / (name + ".png");
    const std::string id = std::to_string(chat_window().id);
    // The picture is read from the screen: without a window manager the launcher panel at the top of the
    // screen may lie over the window, so the window comes up first.
    EXPECT_EQ(run_program({"xdotool", "windowraise", id}), 0);
    EXPECT_EQ(run_program({"import", "-window", id, file.string()}), 0);
}

}  // namespace mireva::e2e
