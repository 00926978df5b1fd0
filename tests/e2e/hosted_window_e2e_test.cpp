// A hosted mini-app window of the real application end to end: the test build of the executable, signed in
// from the keyring, opens the test service's board mini-app through the main page's command. The guest page
// loads the runtime and module from the private scheme, the module reads and writes its state through the
// guest bridge (the core adds the account's bearer token), draws the board and reports ready. Opening it again
// only brings the window forward; a person's click on the window's "Ask agent" button opens its agent window.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/app_process.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/signed_in_app.hpp"
#include "e2e/x11_probe.hpp"
#include "testservice/chat_service.hpp"
#include "testservice/fennelwick_packages.hpp"
#include "testservice/fennelwick_state.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kBoard = "3f6c1d2e-8a4b-4c5d-9e7f-0a1b2c3d4e5f";

// Requests of the mini-app's road: its manifest, package and state.
std::size_t fennelwick_requests(const testservice::TestService& service) {
    std::size_t count = 0;
    for (const auto& request : service.requests()) {
        if (request.path.starts_with("/api/fennelwick")) ++count;
    }
    return count;
}

// The colour of one pixel of a picture file as "#RRGGBB" (ImageMagick), empty when it cannot be read.
std::string pixel_of(const std::string& file, int x, int y) {
    const std::string command = "convert '" + file + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                                " -depth 8 -format '#%[hex:p{0,0}]' info: 2>/dev/null";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    return text.substr(0, 7);
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// The last place the driver printed for an accessory ("accessory <label> <name> x y w h").
std::optional<Box> accessory(const std::string& output, const std::string& name) {
    std::optional<Box> box;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string tag, label, kind;
        words >> tag >> label >> kind;
        if (tag != "accessory" || kind != name) continue;
        Box read;
        if (words >> read.x >> read.y >> read.width >> read.height)
            box = read;
        else
            box.reset();
    }
    return box;
}

TEST(HostedWindowEndToEndTest, AnOpenShowsTheMiniAppWhoseStateReachesTheServiceAndAskAgentOpensItsAgent) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
    X11Probe probe;
    ASSERT_TRUE(probe.connected()) << "needs an X display";
    PrivateHome home;
    testservice::TestService service;
    testservice::FennelwickPackages packages(service);
    testservice::FennelwickState state(service);
    testservice::ChatService chat(service);
    packages.set(kBoard, testservice::FennelwickState::mini_app());

    // Signed in already: the keyring holds the account's refresh token.
    ASSERT_TRUE(sign_in_through_keyring(service));
    const json open_args = {{"fennelwickId", kBoard}, {"title", "Board"}, {"sessionEpoch", "$desktopEpoch"}};
    ChildProcess app =
        start_signed_in_app(service, home,
                            {"--watch-accessories", "--step=invoke open_fennelwick " + open_args.dump(), "--step=pause",
                             "--step=invoke open_fennelwick " + open_args.dump(),
                             "--step=invoke list_fennelwick_windows " + json{{"sessionEpoch", "$desktopEpoch"}}.dump(),
                             // Keeps the application running (no such event comes) while the test works the window.
                             "--step=wait hosted-test-keeps-running"},
                            "hosted");

    // The open answers once the guest has rendered and reported ready.
    ASSERT_TRUE(eventually([&] { return app.output().find("answer 1 ") != std::string::npos; }, 90s))
        << app.output() << app.errors();
    std::vector<json> answers = step_answers(app.output());
    ASSERT_EQ(answers.size(), 2u) << app.output();
    ASSERT_EQ(answers[1], (json{{"ok", true}, {"value", nullptr}})) << app.output() << app.errors();

    // One download of the package, and the module's state round trip with the account's token.
    EXPECT_EQ(packages.manifest_hits(kBoard), 1u);
    EXPECT_EQ(packages.runtime_hits(kBoard), 1u);
    EXPECT_EQ(packages.module_hits(kBoard), 1u);
    EXPECT_EQ(state.state(kBoard), (json{{"visits", 1}}));
    const auto reads = service.requests_to(std::string("/api/fennelwick-state/") + kBoard + "/user");
    const auto writes = service.requests_to("/api/fennelwick-state/transaction");
    ASSERT_EQ(reads.size(), 1u);
    ASSERT_EQ(writes.size(), 1u);
    for (const auto* request : {&reads[0], &writes[0]}) {
        const std::string* authorization = request->header("Authorization");
        ASSERT_NE(authorization, nullptr) << request->path;
        ASSERT_TRUE(authorization->starts_with("Bearer ")) << *authorization;
        EXPECT_TRUE(service.access_token_active(authorization->substr(7))) << request->path;
    }
    const json written = json::parse(writes[0].body);
    EXPECT_EQ(written["sourceFennelwickId"], kBoard);
    EXPECT_EQ(written["operations"][0]["value"], 1);

    const std::optional<X11Window> window = wait_for_mapped_window(probe, app, "Board \u2014 Mireva", 20s);
    ASSERT_TRUE(window);
    // The window is drawn into view by the launch presentation after the ready report; no signal of its last
    // paint reaches the test, so the screenshot is taken until the page's dark background shows below the
    // title bar.
    const std::string id = std::to_string(window->id);
    const std::string shot = (artifacts_dir(MIREVA_SOURCE_DIR) / "hosted-window-board.png").string();
    ASSERT_TRUE(eventually(
        [&] {
            return run_program({"import", "-window", id, shot}) == 0 &&
                   pixel_of(shot, window->width / 2, window->height - 60) == "#12151B";
        },
        30s))
        << "the board's page was not painted; see " << shot;
    auto colours = probe.distinct_colours(window->id);
    ASSERT_TRUE(colours.has_value());
    EXPECT_GT(*colours, 50u) << "the window shows little: the board did not render?";

    // Opening it again brings the same window forward without a single request of the mini-app's road.
    const std::size_t before = fennelwick_requests(service);
    app.signal(SIGUSR2);
    ASSERT_TRUE(eventually([&] { return app.output().find("answer 4 ") != std::string::npos; }, 60s))
        << app.output() << app.errors();
    answers = step_answers(app.output());
    ASSERT_EQ(answers.size(), 5u) << app.output();
    EXPECT_EQ(answers[3], (json{{"ok", true}, {"value", nullptr}})) << app.output();
    EXPECT_EQ(fennelwick_requests(service), before);
    ASSERT_TRUE(answers[4]["ok"].get<bool>()) << answers[4];
    ASSERT_EQ(answers[4]["value"].size(), 1u) << answers[4];
    EXPECT_EQ(answers[4]["value"][0]["resourceId"], kBoard);
    EXPECT_EQ(answers[4]["value"][0]["open"], true);
    EXPECT_EQ(probe.window_titled(app.pid(), "Board \u2014 Mireva")->id, window->id);

    // A person clicks "Ask agent" in the window's title bar: the mini-app's agent window opens.
    std::optional<Box> button;
    ASSERT_TRUE(eventually([&] { return (button = accessory(app.output(), "agent")).has_value(); }, 20s))
        << app.output();
    ASSERT_EQ(run_program({"xdotool", "mousemove", "--window", id, std::to_string(button->x + button->width / 2),
                           std::to_string(button->y + button->height / 2), "click", "1"}),
              0);
    const std::optional<X11Window> agent = wait_for_mapped_window(probe, app, "Board Agent \u2014 Mireva", 30s);
    ASSERT_TRUE(agent) << app.output() << app.errors();
    // Its page asks for the board's agents once it has its session: the window is the board's.
    ASSERT_TRUE(eventually([&] { return !service.requests_to("/api/subagents").empty(); }, 30s)) << app.errors();

    app.signal(SIGTERM);
    auto status = app.wait(20s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
}

}  // namespace
}  // namespace mireva::e2e
