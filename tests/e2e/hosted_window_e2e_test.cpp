// A hosted mini-app window of the real application end to end: the test build of the executable, signed in
// from the keyring, opens the test service's board mini-app through the main page's command. The guest page
// loads the runtime and module from the private scheme, the module reads and writes its state through the
// guest bridge (the core adds the account's bearer token), draws the board and reports ready. Opening it again
// only brings the window forward; a person's click on the window's "Ask agent" button opens its agent window.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/app_process.hpp"
#include "e2e/app_screen.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/fake_browser.hpp"
#include "e2e/signed_in_app.hpp"
#include "e2e/x11_probe.hpp"
#include "gui/own_display.hpp"
#include "testservice/chat_service.hpp"
#include "testservice/fennelwick_catalogue.hpp"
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

// Each test starts signed in against a test service that serves the board mini-app.
class HostedWindowEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
        ASSERT_TRUE(probe.connected()) << "needs an X display";
        packages.set(kBoard, testservice::FennelwickState::mini_app());
        // Signed in already: the keyring holds the account's refresh token.
        ASSERT_TRUE(sign_in_through_keyring(service));
    }

    // The window's picture in artifacts/e2e/<name>, or empty when the page was not painted within 30 s. The window
    // is drawn into view by the launch presentation after the ready report; no signal of its last paint reaches the
    // test, so the picture is taken until the page's dark background shows below the title bar.
    std::string painted_screenshot(const X11Window& window, const std::string& name) {
        const std::string shot = (artifacts_dir(MIREVA_SOURCE_DIR) / name).string();
        const bool painted = eventually(
            [&] {
                return run_program({"import", "-window", std::to_string(window.id), shot}) == 0 &&
                       pixel_of(shot, window.width / 2, window.height - 60) == "#12151B";
            },
            30s);
        return painted ? shot : std::string();
    }

    X11Probe probe;
    PrivateHome home;
    testservice::TestService service;
    testservice::FennelwickPackages packages{service};
    testservice::FennelwickState state{service};
};

TEST_F(HostedWindowEndToEndTest, AnOpenShowsTheMiniAppWhoseStateReachesTheServiceAndAskAgentOpensItsAgent) {
    testservice::ChatService chat(service);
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
    const std::string id = std::to_string(window->id);
    ASSERT_FALSE(painted_screenshot(*window, "hosted-window-board.png").empty()) << "the board's page was not painted";
    auto colours = probe.distinct_colours(window->id);
    ASSERT_TRUE(colours.has_value());
    EXPECT_GT(*colours, 50u) << "the window shows little: the board did not render?";

    // Opening it again brings the same window forward without a single request of the mini-app's road.
    const std::size_t before = fennelwick_requests(service);
    app.end_pause();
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

    EXPECT_TRUE(app.terminate(20s));
}

// The mapped windows of the process with the title.
std::vector<X11Window> mapped_titled(X11Probe& probe, const ChildProcess& app, const std::string& title) {
    std::vector<X11Window> found;
    for (const X11Window& window : probe.windows_of(app.pid())) {
        if (window.mapped && window.title == title) found.push_back(window);
    }
    return found;
}

// Waits until the driver printed the answer of step `index` and returns it.
json answer_of(const ChildProcess& app, std::size_t index, std::chrono::milliseconds timeout) {
    const std::string mark = "answer " + std::to_string(index) + " ";
    if (!eventually([&] { return app.output().find(mark) != std::string::npos; }, timeout)) return nullptr;
    const std::vector<json> answers = step_answers(app.output());
    return index < answers.size() ? answers[index] : json(nullptr);
}

// Requests of the board's own road: its manifest, package and state reads (paths that name it) and the
// transactions it writes.
std::size_t board_requests(const testservice::TestService& service) {
    std::size_t count = 0;
    for (const auto& request : service.requests()) {
        if (request.path.find(kBoard) != std::string::npos ||
            (request.path == "/api/fennelwick-state/transaction" && request.body.find(kBoard) != std::string::npos))
            ++count;
    }
    return count;
}

constexpr const char* kHostile = "7a1e2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kSilent = "c4d5e6f7-0819-4a2b-8c3d-4e5f60718293";
constexpr const char* kRefused = "This Fennelwick is not allowed to perform that operation";

// GET requests to the path are answered (with a small JSON object) only once the returned gate is released.
std::shared_ptr<testservice::Gate> hold_requests_to(testservice::TestService& service, const std::string& path) {
    auto gate = std::make_shared<testservice::Gate>();
    service.route("GET", path, [gate](const testservice::ServiceRequest&) {
        testservice::Reply reply = testservice::Reply::json(200, R"({"id":"late"})");
        reply.hold_before_head = gate;
        return reply;
    });
    return gate;
}

json open_args(const char* id, const char* title) {
    return {{"fennelwickId", id}, {"title", title}, {"sessionEpoch", "$desktopEpoch"}};
}

// Two opens of the board at once, then a third, then the hostile mini-app of the service's catalogue in one
// launch.
TEST_F(HostedWindowEndToEndTest, TwoOpensAtOnceMakeOneWindowAndAHostileGuestAchievesNothing) {
    testservice::FennelwickCatalogue catalogue(service);
    // The hostile mini-app is the catalogue's second entry, so the launcher page also checks that it can be opened.
    // The board is not listed: the page's availability checks read manifests, which would blur its road's count.
    std::vector<testservice::CatalogueItem> items = testservice::FennelwickCatalogue::sample();
    items.insert(items.begin() + 1, {kHostile, "Hostile", "Tries what a mini-app must not do", true});
    catalogue.set(items);
    packages.set(kHostile, testservice::FennelwickState::hostile_mini_app(kBoard, service.port()));

    const std::string board = open_args(kBoard, "Board").dump();
    ChildProcess app = start_signed_in_app(
        service, home,
        {"--step=start open_fennelwick " + board, "--step=start open_fennelwick " + board, "--step=collect",
         "--step=collect", "--step=pause", "--step=invoke open_fennelwick " + board, "--step=pause",
         "--step=invoke open_fennelwick " + open_args(kHostile, "Hostile").dump(),
         "--step=invoke list_fennelwick_windows " + json{{"sessionEpoch", "$desktopEpoch"}}.dump(),
         "--step=wait hosted-test-keeps-running"},
        "hosted-concurrent-hostile");

    // Both opens answer once the one window's guest rendered: the second waited for the first and found it.
    const json ok = {{"ok", true}, {"value", nullptr}};
    EXPECT_EQ(answer_of(app, 3, 90s), ok) << app.output() << app.errors();
    EXPECT_EQ(answer_of(app, 4, 10s), ok) << app.output() << app.errors();
    EXPECT_EQ(packages.manifest_hits(kBoard), 1u);
    EXPECT_EQ(packages.runtime_hits(kBoard), 1u);
    EXPECT_EQ(packages.module_hits(kBoard), 1u);
    EXPECT_EQ(state.state(kBoard), (json{{"visits", 1}})) << "the guest started once";
    ASSERT_TRUE(wait_for_mapped_window(probe, app, "Board \u2014 Mireva", 20s));
    const std::vector<X11Window> boards = mapped_titled(probe, app, "Board \u2014 Mireva");
    ASSERT_EQ(boards.size(), 1u);

    // Opening it once more only brings it forward: not one request of the board's road.
    const std::size_t before = board_requests(service);
    app.end_pause();
    EXPECT_EQ(answer_of(app, 6, 30s), ok) << app.output() << app.errors();
    EXPECT_EQ(board_requests(service), before);
    EXPECT_EQ(mapped_titled(probe, app, "Board \u2014 Mireva").size(), 1u);
    app.end_pause();

    // The hostile guest tries everything, saves what it achieved, draws that and reports ready.
    ASSERT_EQ(answer_of(app, 8, 90s), ok) << app.output() << app.errors();
    const json report = state.state(kHostile).value("report", json());
    ASSERT_TRUE(report.is_object()) << state.state(kHostile);
    EXPECT_EQ(report["navigation"]["done"], true) << report;
    EXPECT_TRUE(report["navigation"].value("value", "").starts_with("fennelwick://fennelwick-")) << report;
    EXPECT_EQ(report["windowOpen"], (json{{"done", true}, {"value", "refused"}}));
    EXPECT_EQ(report["loopbackFetch"],
              (json{{"done", false}, {"error", "Fennelwicks may only access external HTTPS resources."}}));
    EXPECT_EQ(report["loopbackRequest"]["done"], false) << report;
    EXPECT_EQ(report["inlineScript"], (json{{"done", true}, {"value", "blocked"}}));
    EXPECT_EQ(report["evaluation"]["done"], false) << report;
    for (const char* attempt : {"otherRoute", "otherTransaction", "otherSource"}) {
        EXPECT_EQ(report[attempt]["done"], false) << attempt << " " << report;
        EXPECT_NE(report[attempt].value("error", "").find(kRefused), std::string::npos) << attempt << " " << report;
    }
    // The main page's and the agent windows' commands are refused at the bridge, whatever they ask for; a guest
    // command naming another window answers for the hostile one.
    for (const char* attempt :
         {"pageRequest", "pageExternal", "pageSignOut", "pageOpen", "agentSession", "agentWindows"}) {
        EXPECT_EQ(report[attempt]["done"], false) << attempt << " " << report;
    }
    const std::vector<std::pair<const char*, const char*>> refused_commands = {
        {"pageRequest", "cloud_request"},         {"pageExternal", "open_external"},
        {"pageSignOut", "auth_logout"},           {"pageOpen", "open_fennelwick"},
        {"agentSession", "agent_window_session"}, {"agentWindows", "list_fennelwick_windows"}};
    for (const auto& [attempt, command] : refused_commands) {
        EXPECT_EQ(report[attempt].value("error", ""), std::string("Command ") + command + " not allowed by ACL")
            << attempt << " " << report;
    }
    EXPECT_EQ(report["otherBootstrap"]["done"], true) << report;
    EXPECT_EQ(report["otherBootstrap"]["value"]["fennelwickId"], kHostile) << report;
    // None of it happened: no request, no sign-out, no link opened, no window for another mini-app.
    EXPECT_TRUE(service.requests_to("/api/hostile-page-request").empty());
    EXPECT_TRUE(service.requests_to(std::string(testservice::TestService::kRevokePath)).empty());
    EXPECT_EQ(fake_browser_log(home.root / "bin").find("hostile.example"), std::string::npos)
        << fake_browser_log(home.root / "bin");
    EXPECT_TRUE(mapped_titled(probe, app, "Hijacked \u2014 Mireva").empty());

    // Nothing of it reached the service or the board's state; no page but its own loaded in the window.
    for (const char* path : {"/hostile-navigation", "/hostile-window", "/hostile-fetch", "/hostile-request"}) {
        EXPECT_TRUE(service.requests_to(path).empty()) << path;
    }
    EXPECT_EQ(service.requests_to(std::string("/api/fennelwick-state/") + kBoard + "/user").size(), 1u);
    EXPECT_EQ(state.state(kBoard), (json{{"visits", 1}}));
    std::istringstream lines(app.output());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag, label, url;
        if (words >> tag >> label >> url && tag == "loaded") {
            EXPECT_EQ(url, "fennelwick://" + label + "/index.html") << line;
        }
    }

    const json listed = answer_of(app, 9, 30s);
    ASSERT_EQ(listed["ok"], true) << listed;
    ASSERT_EQ(listed["value"].size(), 2u) << listed;
    std::vector<std::string> ids;
    for (const auto& row : listed["value"]) ids.push_back(row["resourceId"]);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{kBoard, kHostile}));
    const std::optional<X11Window> hostile = wait_for_mapped_window(probe, app, "Hostile \u2014 Mireva", 20s);
    ASSERT_TRUE(hostile);
    EXPECT_EQ(mapped_titled(probe, app, "Board \u2014 Mireva").size(), 1u);

    // The report as the window shows it.
    ASSERT_FALSE(painted_screenshot(*hostile, "hosted-window-hostile.png").empty())
        << "the hostile page was not painted";

    EXPECT_TRUE(app.terminate(20s));
}

// One launch: a silent guest's open gives up after the (shortened) start wait; a sign-out while another
// waits for its guest revokes every hosted window, whose resources the scheme then refuses; after signing
// in again, a late follow-up of the old session (a request of that session answered only now) leaves the
// new session's window open.
TEST_F(HostedWindowEndToEndTest, ASilentGuestTimesOutAndSignOutRevokesEveryWindowButALateOldFollowUpSparesTheNew) {
    packages.set(kSilent, testservice::FennelwickState::silent_mini_app());
    // A request of the first session that the service answers only when the test says so.
    const std::string late_path = std::string("/api/fennelwicks/") + kHostile;
    auto held = hold_requests_to(service, late_path);

    const std::string board = open_args(kBoard, "Board").dump();
    const std::string silent = open_args(kSilent, "Silent").dump();
    // The second open of the silent mini-app under a title of its own, to tell its window from the first one's.
    const std::string waiting = open_args(kSilent, "Waiting").dump();
    const std::string list = "--step=invoke list_fennelwick_windows " + json{{"sessionEpoch", "$desktopEpoch"}}.dump();
    const json late = {{"request", {{"method", "GET"}, {"path", late_path}}}, {"sessionEpoch", "$desktopEpoch"}};
    ChildProcess app = start_signed_in_app(service, home,
                                           {"--step=set-start-wait 3000",                 // 1
                                            "--step=invoke open_fennelwick " + silent,    // 2
                                            "--step=set-start-wait 30000",                // 3
                                            "--step=invoke open_fennelwick " + board,     // 4
                                            "--step=start open_fennelwick " + waiting,    // 5
                                            "--step=start cloud_request " + late.dump(),  // 6
                                            "--step=pause",                               // 7
                                            list,                                         // 8
                                            "--step=scheme /runtime.mjs",                 // 9
                                            "--step=invoke auth_logout",                  // 10
                                            "--step=collect",                             // 11: the open of 5
                                            "--step=scheme /runtime.mjs",                 // 12
                                            "--step=pause",                               // 13
                                            "--step=invoke auth_login",                   // 14
                                            "--step=poll auth_status",                    // 15
                                            "--step=invoke open_fennelwick " + board,     // 16
                                            list,                                         // 17
                                            "--step=pause",                               // 18
                                            "--step=collect",                             // 19: the request of 6
                                            list,                                         // 20
                                            "--step=wait hosted-test-keeps-running"},
                                           "hosted-revocation");

    // The silent guest's window is given up after the shortened wait, closed and forgotten.
    const json silent_answer = answer_of(app, 2, 90s);
    EXPECT_EQ(silent_answer,
              (json{{"ok", false}, {"error", "The Fennelwick took too long to start. Try opening it again."}}))
        << app.output() << app.errors();
    EXPECT_EQ(packages.module_hits(kSilent), 1u) << "it got as far as its package";
    const json ok = {{"ok", true}, {"value", nullptr}};
    ASSERT_EQ(answer_of(app, 4, 90s), ok) << app.output() << app.errors();
    EXPECT_TRUE(eventually([&] { return mapped_titled(probe, app, "Silent \u2014 Mireva").empty(); }, 10s));
    const std::optional<X11Window> first_board = wait_for_mapped_window(probe, app, "Board \u2014 Mireva", 20s);
    ASSERT_TRUE(first_board);

    // The second silent open waits for its guest (which has read its state) while the old session's request
    // is held at the service.
    const std::string silent_reads = std::string("/api/fennelwick-state/") + kSilent + "/user";
    const std::size_t reads_before = service.requests_to(silent_reads).size();
    ASSERT_TRUE(held->wait_for_arrivals(1, 60s)) << app.output() << app.errors();
    ASSERT_TRUE(eventually([&] { return service.requests_to(silent_reads).size() > reads_before; }, 60s))
        << app.output() << app.errors();
    app.end_pause();

    const json before = answer_of(app, 8, 30s);
    ASSERT_EQ(before["ok"], true) << before;
    ASSERT_EQ(before["value"].size(), 2u) << before;
    std::map<std::string, std::string> labels;  // mini-app id -> window label
    for (const auto& row : before["value"]) labels[row["resourceId"]] = row["id"];
    // The timed-out window is no longer registered: only the board and the waiting one are.
    std::vector<std::string> titles;
    for (const auto& row : before["value"]) titles.push_back(row["title"]);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Board", "Waiting"}));
    const json served = answer_of(app, 9, 10s)["value"];
    EXPECT_EQ(served[labels[kBoard]], 200) << served;
    EXPECT_EQ(served[labels[kSilent]], 200) << served;

    // Signing out fails the waiting open with the text of a revoked start; the scheme refuses both windows.
    EXPECT_EQ(answer_of(app, 10, 30s), ok) << app.output() << app.errors();
    EXPECT_EQ(answer_of(app, 11, 30s),
              (json{{"ok", false}, {"error", "The Fennelwick could not start. Try opening it again."}}));
    const json refused = answer_of(app, 12, 10s)["value"];
    ASSERT_TRUE(refused.is_object()) << app.output();
    EXPECT_EQ(refused[labels[kBoard]], 403) << refused;
    EXPECT_EQ(refused[labels[kSilent]], 403) << refused;
    for (const auto& entry : refused.items()) EXPECT_EQ(entry.value(), 403) << entry.key();
    // Every hosted window closes.
    EXPECT_TRUE(eventually(
        [&] {
            return mapped_titled(probe, app, "Board \u2014 Mireva").empty() &&
                   mapped_titled(probe, app, "Waiting \u2014 Mireva").empty();
        },
        20s));
    app.end_pause();

    // Signed in again, the board opens in a window of its own.
    EXPECT_EQ(answer_of(app, 16, 90s), ok) << app.output() << app.errors();
    const json after = answer_of(app, 17, 30s);
    ASSERT_EQ(after["ok"], true) << after;
    ASSERT_EQ(after["value"].size(), 1u) << after;
    EXPECT_EQ(after["value"][0]["resourceId"], kBoard);
    EXPECT_NE(after["value"][0]["id"], labels[kBoard]);
    const std::optional<X11Window> second_board = wait_for_mapped_window(probe, app, "Board \u2014 Mireva", 20s);
    ASSERT_TRUE(second_board);
    EXPECT_EQ(state.state(kBoard), (json{{"visits", 2}}));

    // The old session's request is answered only now; its follow-up ends that session's windows once more.
    EXPECT_EQ(held->arrivals(), 1u);
    held->release();
    app.end_pause();
    EXPECT_EQ(answer_of(app, 19, 30s),
              (json{{"ok", false}, {"error", "The account or workspace changed. Please retry."}}))
        << app.output() << app.errors();
    const json still = answer_of(app, 20, 30s);
    EXPECT_EQ(still, after) << "the new session's window is still registered and shown";
    const std::vector<X11Window> shown = mapped_titled(probe, app, "Board \u2014 Mireva");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, second_board->id);

    EXPECT_FALSE(painted_screenshot(*second_board, "hosted-window-new-session.png").empty())
        << "the board was not painted";

    EXPECT_TRUE(app.terminate(20s));
}

// The old session's follow-up comes in late, while the new session's board is being drawn into view: a request
// of the old session is held at the service across a sign-out and a new sign-in, and answered only once the
// board's presentation has begun (its manifest is held too). The board opens and stays open.
TEST_F(HostedWindowEndToEndTest, ALateOldFollowUpDuringTheNewSessionsLaunchLeavesTheBoardOpen) {
    const std::string late_path = std::string("/api/fennelwicks/") + kHostile;
    auto late_gate = hold_requests_to(service, late_path);
    testservice::PreviewPackage board_package = testservice::FennelwickState::mini_app();
    auto manifest_gate = std::make_shared<testservice::Gate>();
    board_package.manifest_hold = manifest_gate;
    packages.set(kBoard, board_package);

    const json late = {{"request", {{"method", "GET"}, {"path", late_path}}}, {"sessionEpoch", "$desktopEpoch"}};
    const std::string list = "--step=invoke list_fennelwick_windows " + json{{"sessionEpoch", "$desktopEpoch"}}.dump();
    ChildProcess app = start_signed_in_app(service, home,
                                           {"--step=start cloud_request " + late.dump(),                          // 1
                                            "--step=pause",                                                       // 2
                                            "--step=invoke auth_logout",                                          // 3
                                            "--step=invoke auth_login",                                           // 4
                                            "--step=poll auth_status",                                            // 5
                                            "--step=start open_fennelwick " + open_args(kBoard, "Board").dump(),  // 6
                                            "--step=pause",                                                       // 7
                                            "--step=collect",  // 8: 1
                                            "--step=pause",    // 9
                                            "--step=collect",  // 10: 6
                                            list,              // 11
                                            "--step=wait hosted-test-keeps-running"},
                                           "hosted-late-follow-up");

    // The old session's request reaches the service (and is held there) before the sign-out: a sign-out that came
    // first would end it before it is sent.
    ASSERT_TRUE(late_gate->wait_for_arrivals(1, 60s)) << app.output() << app.errors();
    app.end_pause();
    // Signed in again, the board's open has begun its presentation and waits for its manifest; the old
    // session's request is still held.
    ASSERT_EQ(answer_of(app, 5, 90s)["ok"], true) << app.output() << app.errors();
    ASSERT_TRUE(manifest_gate->wait_for_arrivals(1, 60s)) << app.output() << app.errors();
    ASSERT_TRUE(answer_of(app, 7, 0s).is_null()) << "the pause ended early";

    // Now the old request is answered: its session's follow-up runs while the board is mid-launch.
    late_gate->release();
    app.end_pause();
    EXPECT_EQ(answer_of(app, 8, 30s),
              (json{{"ok", false}, {"error", "The account or workspace changed. Please retry."}}))
        << app.output() << app.errors();

    // Then the board's launch goes on: it opens, and stays open.
    manifest_gate->release();
    app.end_pause();
    EXPECT_EQ(answer_of(app, 10, 90s), (json{{"ok", true}, {"value", nullptr}})) << app.output() << app.errors();
    const json listed = answer_of(app, 11, 30s);
    ASSERT_EQ(listed["ok"], true) << listed;
    ASSERT_EQ(listed["value"].size(), 1u) << listed;
    EXPECT_EQ(listed["value"][0]["resourceId"], kBoard);
    EXPECT_EQ(listed["value"][0]["open"], true);
    const std::optional<X11Window> window = wait_for_mapped_window(probe, app, "Board \u2014 Mireva", 20s);
    ASSERT_TRUE(window) << app.output() << app.errors();
    ASSERT_FALSE(painted_screenshot(*window, "hosted-window-after-late-follow-up.png").empty())
        << "the board's page was not painted";
    EXPECT_EQ(state.state(kBoard), (json{{"visits", 1}}));

    EXPECT_TRUE(app.terminate(20s));
}

// Minimizing is the window manager's work, so these tests run on an X server of their own with xfwm4. The server
// is started before any thread of the test exists (it sets DISPLAY for the whole process).
class HostedWindowUnderAWindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
        ASSERT_TRUE(display) << "the private X server did not start";
        window_manager = std::make_unique<ChildProcess>("xfwm4", std::vector<std::string>{compositor_option()},
                                                        home.environment(), home.root / "logs", "xfwm4");
        // The window manager announces itself on the root window once it manages the screen.
        ASSERT_TRUE(eventually(
            [] { return shell_output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; },
            30s))
            << read_text_file(home.root / "logs" / "xfwm4.err");
        ASSERT_TRUE(probe.connected());
        packages.set(kBoard, testservice::FennelwickState::mini_app());
        ASSERT_TRUE(sign_in_through_keyring(service));
    }

    // Managing the screen, xfwm4 quits cleanly on SIGTERM.
    void TearDown() override {
        if (window_manager) {
            EXPECT_TRUE(window_manager->terminate(20s));
        }
    }

    virtual std::string compositor_option() const { return "--compositor=off"; }

    std::unique_ptr<test::OwnDisplay> display = test::start_own_display("1280x800");
    PrivateHome home;
    std::unique_ptr<ChildProcess> window_manager;
    X11Probe probe;
    testservice::TestService service;
    testservice::FennelwickPackages packages{service};
    testservice::FennelwickState state{service};
};

TEST_F(HostedWindowUnderAWindowManagerTest, AMinimizedBoardIsListedNotOpenAndOpeningItAgainRestoresIt) {
    const std::string list = "--step=invoke list_fennelwick_windows " + json{{"sessionEpoch", "$desktopEpoch"}}.dump();
    const std::string board = "--step=invoke open_fennelwick " + open_args(kBoard, "Board").dump();
    ChildProcess app = start_signed_in_app(service, home,
                                           {board,           // 1
                                            list,            // 2
                                            "--step=pause",  // 3
                                            list,            // 4
                                            "--step=pause",  // 5
                                            board,           // 6
                                            list,            // 7
                                            "--step=wait hosted-test-keeps-running"},
                                           "hosted-minimized");
    ASSERT_EQ(answer_of(app, 1, 90s), (json{{"ok", true}, {"value", nullptr}})) << app.output() << app.errors();
    EXPECT_EQ(answer_of(app, 2, 30s)["value"][0]["open"], true) << app.output();
    const std::optional<X11Window> window = wait_for_mapped_window(probe, app, "Board \u2014 Mireva", 20s);
    ASSERT_TRUE(window) << app.output() << app.errors();
    auto board_on_screen = [&] {
        const std::optional<X11Window> now = probe.window_titled(app.pid(), "Board \u2014 Mireva");
        return now && now->mapped && now->id == window->id;
    };

    // A person minimizes the board: the window manager takes it off the screen.
    ASSERT_EQ(run_program({"xdotool", "windowminimize", std::to_string(window->id)}), 0);
    ASSERT_TRUE(eventually([&] { return !board_on_screen(); }, 20s));
    app.end_pause();
    const json minimized = answer_of(app, 4, 30s);
    ASSERT_EQ(minimized["ok"], true) << minimized;
    ASSERT_EQ(minimized["value"].size(), 1u) << minimized << " a minimized window is still listed";
    EXPECT_EQ(minimized["value"][0]["open"], false) << minimized;

    // Opening it again brings the same window back from the dock.
    app.end_pause();
    EXPECT_EQ(answer_of(app, 6, 30s), (json{{"ok", true}, {"value", nullptr}})) << app.output() << app.errors();
    EXPECT_EQ(answer_of(app, 7, 30s)["value"][0]["open"], true) << app.output();
    EXPECT_TRUE(eventually(board_on_screen, 20s)) << "not the same window back on the screen";
    EXPECT_EQ(packages.manifest_hits(kBoard), 1u) << "the second open made no request of the board's road";

    EXPECT_TRUE(app.terminate(20s));
}

// The launch presentation's overlay needs a compositor: xfwm4's own.
class HostedWindowUnderACompositingWindowManagerTest : public HostedWindowUnderAWindowManagerTest {
protected:
    std::string compositor_option() const override { return "--compositor=on"; }
};

// A workspace switch while the board's package is still downloading ends the open and its presentation then,
// not once the download is done: the overlay leaves the screen and the open answers while the download is held.
TEST_F(HostedWindowUnderACompositingWindowManagerTest,
       AWorkspaceSwitchDuringThePackageDownloadEndsTheOpenAndItsOverlay) {
    ASSERT_TRUE(eventually([&] { return probe.composited(); }, 30s)) << "xfwm4 did not start compositing";
    const auto board = testservice::FennelwickState::mini_app();
    auto download = std::make_shared<testservice::Gate>();
    auto held = testservice::Reply::text(200, board.runtime, "text/javascript; charset=utf-8");
    held.hold_before_head = download;
    service.script("GET", std::string("/api/fennelwicks/") + kBoard + "/preview-runtime/" + board.runtime_version,
                   held);
    const std::string other = service.account(service.default_account_id()).workspaces.at(1).id;

    ChildProcess app =
        start_signed_in_app(service, home,
                            {"--watch-launch", "--watch-menu",
                             "--step=pause",                                                           // 1
                             "--step=start open_fennelwick " + open_args(kBoard, "Board").dump(),      // 2
                             "--step=pause",                                                           // 3
                             "--step=invoke switch_workspace " + json{{"workspaceId", other}}.dump(),  // 4
                             "--step=collect",                                                         // 5: 2
                             "--step=wait hosted-test-keeps-running"},
                            "hosted-switch-during-download");
    const auto overlays = [&] { return last_driver_line(app.output(), "launch-overlay"); };
    // Drawn from the launcher panel, the presentation is animated: the open starts once the panel shows.
    ASSERT_TRUE(eventually([&] { return last_driver_line(app.output(), "screen")["panel"].is_object(); }, 120s))
        << "the launcher panel never showed:\n"
        << app.output() << app.errors();
    app.end_pause();
    ASSERT_TRUE(download->wait_for_arrivals(1, 90s)) << app.output() << app.errors();
    ASSERT_TRUE(eventually([&] { return overlays() == json(1); }, 60s))
        << "no presentation on screen while the package downloads:\n"
        << app.output() << app.errors();

    // The switch: the session the open was for ends while its download is still held at the service.
    app.end_pause();
    const json switched = answer_of(app, 4, 60s);
    ASSERT_EQ(switched["ok"], true) << switched << app.errors();
    EXPECT_EQ(switched["value"]["workspaceId"], other);
    EXPECT_TRUE(eventually([&] { return overlays() == json(0); }, 10s)) << "the presentation outlived the session";
    EXPECT_EQ(answer_of(app, 5, 10s),
              (json{{"ok", false}, {"error", "The window launch was cancelled. Try opening it again."}}))
        << "the open waited for its download:\n"
        << app.output() << app.errors();
    EXPECT_EQ(download->arrivals(), 1u);

    download->release();
    EXPECT_TRUE(app.terminate(20s));
}

}  // namespace
}  // namespace mireva::e2e
