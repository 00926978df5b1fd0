// Hosted mini-app windows: the identity and route tables, then the open flow, the registry, the private
// scheme and the guest commands on the fake host, with the real proxy against the local HTTPS test service.

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/guest_routes.hpp"
#include "app/hosted_window_accessories.hpp"
#include "fennelwick/fennelwick_ids.hpp"
#include "fennelwick/hosted_window_guards.hpp"
#include "fennelwick/hosted_windows.hpp"
#include "fennelwick/open_fennelwick.hpp"
#include "proxy_fixture.hpp"
#include "support/fake_native.hpp"
#include "testservice/fennelwick_packages.hpp"

namespace mireva::test {
namespace {

using testservice::FennelwickPackages;
using testservice::PreviewPackage;
using testservice::Reply;
using testservice::ServiceRequest;

// Two well-formed ids: the tests open the first and use the second as a mini-app the first one's
// window must never reach.
const std::string kOwnFennelwickId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kOtherFennelwickId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(HostedWindowTables, IdsTitlesAndGuestOrigins) {
    EXPECT_TRUE(is_fennelwick_id(kOwnFennelwickId));
    EXPECT_TRUE(is_fennelwick_id("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // Hex digits may be of either case, but the id must keep its exact length and dash positions
    // with nothing around it: these are empty, one digit short, a trailing blank, a misplaced dash
    // and a letter past f.
    for (const char* bad : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e ",
                            "0f8fad5bd-9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g"}) {
        EXPECT_FALSE(is_fennelwick_id(bad)) << bad;
    }

    struct TitleRow {
        std::string given, shown;
    };
    // Blanks at the ends are trimmed and controls, tab among them, are dropped rather than turned
    // into blanks, so "Budget\tplanner" joins into one word; a title left empty falls back to
    // "Fennelwick". Worked cut: 127 letters, a blank and "b" are cut at 128 to the letters and the
    // blank, and the blank is then trimmed. In the last row the cut keeps only the 128 blanks,
    // which trim to nothing, so the fallback is shown.
    const std::vector<TitleRow> titles = {
        {"  Budget\tplanner \x01", "Budgetplanner"},
        {"\x01\x1f \xc2\x85  ", "Fennelwick"},
        {std::string(300, 'a'), std::string(128, 'a')},
        // Cut first, trimmed after: leading blanks count towards the 128 characters.
        {"   " + std::string(300, 'a'), std::string(125, 'a')},
        // A blank that lands at the cut is trimmed away; controls never count.
        {std::string(127, 'a') + " b", std::string(127, 'a')},
        {std::string(40, '\x01') + std::string(130, 'b'), std::string(128, 'b')},
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},
        {std::string(128, ' ') + "late", "Fennelwick"},
    };
    // The given title is printed on failure so a broken row can be told apart from the others.
    for (const auto& row : titles) EXPECT_EQ(clean_window_title(row.given), row.shown) << row.given;

    // "fennelwick-" plus 32 hex digits gives 43 characters, the same length the open flow's labels
    // are checked against further down.
    const std::string label = "fennelwick-0123456789abcdef0123456789abcdef";
    struct Row {
        std::string url;
        bool guest;
    };
    // Only the page index.html of this exact label under the fennelwick scheme is a guest origin;
    // a fragment is allowed, but any query, even a bare "?", is not, nor is any other path, label,
    // scheme or a user part, and a string that is no URL is refused.
    const std::vector<Row> rows = {
        {"fennelwick://" + label + "/index.html", true},
        {"fennelwick://" + label + "/index.html#top", true},
        {"fennelwick://" + label + "/index.html?", false},
        {"fennelwick://" + label + "/index.html?a=1", false},
        {"fennelwick://" + label + "/runtime.mjs", false},
        {"fennelwick://" + label + "/", false},
        {"fennelwick://fennelwick-ffffffffffffffffffffffffffffffff/index.html", false},
        {"https://" + label + "/index.html", false},
        {"mireva-app://localhost/index.html", false},
        {"fennelwick://u:p@" + label + "/index.html", false},
        {"not a url", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_guest_origin(row.url, label), row.guest) << row.url;
}

// check_guest_request is given the window's own id and must accept only the routes below; a
// refusal must carry the exact text the table names.
TEST(HostedWindowTables, GuestRequestsReachOnlyTheirOwnRoutes) {
    const std::string own = kOwnFennelwickId;
    // Builds an array of count copies of one element, to size a transaction's operations.
    auto ops = [](int count, nlohmann::json element) {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < count; ++i) list.push_back(element);
        return list;
    };
    // Builds a transaction body; sourceFennelwickId is set only when source is not JSON null, so a
    // null source gives a body without it.
    auto txn = [&](nlohmann::json operations, nlohmann::json source) {
        nlohmann::json body = {{"operations", std::move(operations)}};
        if (!source.is_null()) body["sourceFennelwickId"] = std::move(source);
        return body;
    };
    struct Row {
        std::string method;
        std::string path;
        std::optional<nlohmann::json> body;
        // Compared by equality with the text the check returns; nullptr marks a row that must be
        // accepted.
        const char* refusal;  // none: allowed
    };
    // Every state route of the own id starts with this prefix; the length rows below subtract its
    // size to hit the path cap exactly.
    const std::string state = "/api/fennelwick-state/" + own;
    // Matching is exact and case-sensitive: a trailing slash, a lower-case method, HEAD,
    // percent-encoding, dot segments, a double slash, a backslash, a line feed, a dot in a table
    // name or a 129-character document id all fail. Worked length: the prefix, "/user?" (six
    // characters) and the filler add up to 16,384 characters, which passes, while one more is
    // refused. A transaction needs 1 to 50 operations and the own id as its source; an operation's
    // fennelwickId may be missing, null or the own id, and an operation that is no object at all,
    // such as 7, still passes.
    const std::vector<Row> rows = {
        {"GET", state + "/user", std::nullopt, nullptr},
        {"GET", state + "/user?x=%20y", std::nullopt, nullptr},
        {"GET", state + "/user/", std::nullopt, kGuestRefusedText},
        {"POST", state + "/user", std::nullopt, kGuestRefusedText},
        {"GET", "/api/fennelwick-state/" + kOtherFennelwickId + "/user", std::nullopt, kGuestRefusedText},
        {"get", state + "/user", std::nullopt, kGuestRefusedText},
        {"HEAD", state + "/user", std::nullopt, kGuestRefusedText},
        {"POST", state + "/query", nlohmann::json::object(), nullptr},
        {"POST", state + "/mutation", nlohmann::json::object(), nullptr},
        {"POST", state + "/aggregate", nlohmann::json::object(), nullptr},
        {"GET", state + "/notes/documents", std::nullopt, nullptr},
        {"POST", state + "/notes/documents", nlohmann::json::object(), nullptr},
        {"DELETE", state + "/notes/documents", std::nullopt, kGuestRefusedText},
        {"PATCH", state + "/notes/documents/doc_1", nlohmann::json::object(), nullptr},
        {"GET", state + "/no.tes/documents/doc_1", std::nullopt, kGuestRefusedText},
        {"GET", state + "/notes/documents/" + std::string(129, 'a'), std::nullopt, kGuestRefusedText},
        {"GET", state + "/%6eotes/documents", std::nullopt, kGuestRefusedText},
        {"GET", state + "/notes/../notes/documents", std::nullopt, kGuestRefusedText},
        {"GET", state + "//user", std::nullopt, kGuestRefusedText},
        {"GET", state + "/us\\er", std::nullopt, kGuestRefusedText},
        {"GET", state + "/user\n", std::nullopt, kGuestRefusedText},
        {"POST", "/api/fennelwick-files/" + own + "/url", nlohmann::json::object(), nullptr},
        {"POST", "/api/fennelwick-files/" + kOtherFennelwickId + "/upload", nlohmann::json::object(),
         kGuestRefusedText},
        {"GET", "/api/", std::nullopt, kGuestRefusedText},
        {"GET", "/api", std::nullopt, kGuestRefusedText},
        {"POST", "/api/auth/token", nlohmann::json::object(), kGuestRefusedText},
        {"GET", "/api/chats", std::nullopt, kGuestRefusedText},
        {"GET", state + "/user?" + std::string(16'384 - state.size() - 6, 'q'), std::nullopt, nullptr},
        {"GET", state + "/user?" + std::string(16'385 - state.size() - 6, 'q'), std::nullopt, kGuestRefusedText},
        {"POST", state + "/query", nlohmann::json(std::string(kGuestBodyCap, 'x')), kGuestTooLargeText},
        {"POST", "/api/fennelwick-state/transaction", txn(ops(1, {{"fennelwickId", own}}), own), nullptr},
        {"POST", "/api/fennelwick-state/transaction", txn(ops(50, {{"fennelwickId", nullptr}}), own), nullptr},
        {"POST", "/api/fennelwick-state/transaction", txn(ops(3, 7), own), nullptr},
        {"POST", "/api/fennelwick-state/transaction", txn(ops(51, nlohmann::json::object()), own), kGuestRefusedText},
        {"POST", "/api/fennelwick-state/transaction", txn(nlohmann::json::array(), own), kGuestRefusedText},
        {"POST", "/api/fennelwick-state/transaction", txn(ops(1, nlohmann::json::object()), nullptr),
         kGuestRefusedText},
        {"POST", "/api/fennelwick-state/transaction", txn(ops(1, nlohmann::json::object()), kOtherFennelwickId),
         kGuestRefusedText},
        {"POST", "/api/fennelwick-state/transaction", txn(ops(1, {{"fennelwickId", kOtherFennelwickId}}), own),
         kGuestRefusedText},
        {"POST", "/api/fennelwick-state/transaction", txn(ops(1, {{"fennelwickId", 5}}), own), kGuestRefusedText},
        {"POST", "/api/fennelwick-state/transaction", std::nullopt, kGuestRefusedText},
        {"POST", "/api/fennelwick-state/transaction", nlohmann::json(nullptr), kGuestRefusedText},
    };
    // The path is cut to 120 characters in messages so the 16 KB rows do not flood the output.
    for (const auto& row : rows) {
        auto checked = check_guest_request(ApiRequest{row.method, row.path, row.body}, own);
        if (row.refusal == nullptr) {
            EXPECT_TRUE(checked.ok()) << row.method << " " << row.path.substr(0, 120) << ": " << checked.error();
        } else {
            EXPECT_FALSE(checked.ok()) << row.method << " " << row.path.substr(0, 120);
            // Only a refused request has an error to compare against the expected refusal text.
            if (!checked.ok()) {
                EXPECT_EQ(checked.error(), row.refusal) << row.path.substr(0, 120);
            }
        }
    }
}

// The page is compared byte for byte, including the lack of a final line feed, so any edit to
// guest_page_html must also change this text and its length.
TEST(HostedWindowTables, TheGuestPageIsTheFixedText) {
    // Four lines, no line feed after the last, 699 bytes.
    const std::string expected =
        "<!doctype html>\n"
        "<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
        "initial-scale=1\"><title>Mireva Fennelwick</title>\n"
        "<style>html,body{margin:0;min-height:100%;background:#12151b;color:#edf0f7;font:15px system-ui,sans-serif}"
        ".loading{padding:32px}.skeleton{height:32px;margin-bottom:16px;border-radius:8px;"
        "background:rgba(255,255,255,.1)}.skeleton:last-child{height:65vh}#guest-error{padding:32px;"
        "white-space:pre-wrap}</style></head>\n"
        "<body><div id=\"fennelwick-preview-root\"><div class=\"loading\" aria-label=\"Loading Fennelwick\">"
        "<div class=\"skeleton\"></div><div class=\"skeleton\"></div></div></div>"
        "<script type=\"module\" src=\"./guest.js\"></script></body></html>";
    EXPECT_EQ(guest_page_html(), expected);
    EXPECT_EQ(expected.size(), 699u);
    // The guest policy must not name localhost and must limit scripts to the page's own origin.
    EXPECT_EQ(guest_content_security_policy().find("localhost"), std::string::npos);
    EXPECT_NE(guest_content_security_policy().find("script-src 'self';"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------------

class HostedWindowTest : public AccountFixture {
protected:
    // The package set is handed the same bearer check as the user route, so it serves packages
    // only to requests carrying a live access token.
    HostedWindowTest() : packages(service, [this](const ServiceRequest& request) { return authorised(request); }) {
        // Answers 401 without a live bearer token and otherwise echoes the id from the path, which
        // lets a test see which mini-app's route the proxy reached.
        service.route("GET", "/api/fennelwick-state/:id/user", [this](const ServiceRequest& request) {
            if (!authorised(request)) return Reply::json(401, R"({"error":"invalid_token"})");
            return Reply::json(200, nlohmann::json{{"for", request.params.at("id")}}.dump());
        });
        // Both ids get a default package, so either can be opened and both are known to the
        // service.
        packages.set(kOwnFennelwickId, PreviewPackage{});
        packages.set(kOtherFennelwickId, PreviewPackage{});
        // As the application routes them: every event of a hosted window reaches the registry.
        host.window_event = [this](const std::string& label, WindowEvent event) {
            // Events of other windows, the main one among them, are not passed to the registry.
            if (label.starts_with(kHostedLabelPrefix)) on_hosted_window_event(app, label, event);
        };
        // Signs in first, since the main window's commands and the warm-up request below need a
        // session and its epoch.
        start_signed_in();
        WindowSpec main_window;
        main_window.label = "main";
        main_window.url = "mireva-app://localhost/index.html";
        // The open commands are issued from this window's label, so it must exist in the host with
        // the app's own origin.
        EXPECT_TRUE(host.create_window(main_window).ok());
        // One proxied request signs the session in (token refresh and profile), as the shell's first does.
        auto warm =
            run(proxy_cloud_request(*auth, {"GET", "/api/fennelwick-state/" + kOwnFennelwickId + "/user", std::nullopt},
                                    auth->session_epoch()));
        // The warm-up must reach the route with a valid token; a failure here means every later
        // proxied request would fail as well.
        EXPECT_TRUE(warm.ok() && warm->status == 200);
        // Clearing the log after the warm-up lets later tests count only the requests their own
        // steps cause.
        service.clear_log();
    }

    bool authorised(const ServiceRequest& request) const {
        const std::string* header = request.header("Authorization");
        // substr(7) drops the seven characters of "Bearer " to leave the token the service checks.
        return header != nullptr && header->starts_with("Bearer ") && service.access_token_active(header->substr(7));
    }

    // Without an epoch the current one is sent; the title's blanks and control are there to show
    // that the open cleans it, and it is listed later as "Budget planner".
    std::future<CommandAnswerRecord> start_open(const std::string& id, std::optional<std::uint64_t> epoch = {}) {
        return start_command(app, host, "main", "open_fennelwick",
                             {{"fennelwickId", id},
                              {"sessionEpoch", epoch.value_or(auth->session_epoch())},
                              {"title", " Budget \x01planner "}});
    }

    std::vector<std::string> hosted_labels() const {
        std::vector<std::string> out;
        // Reads the host's windows, not the registry, so a window the host still holds is counted
        // even after the registry dropped it.
        for (const auto& entry : host.windows) {
            if (entry.first.starts_with("fennelwick-")) out.push_back(entry.first);
        }
        return out;
    }

    // The label of the hosted window the open request built, once it exists (60 s at most, as long as a command
    // is given to finish: the open saves the package with fsync first, which waits for whatever else the machine
    // has written to the same disk).
    std::string await_hosted_window(std::size_t count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // Runs posted main-thread work in 5 ms slices, since creating the window and
            // registering it happen through posted tasks.
            host.run_posted(0, std::chrono::milliseconds(5));
            auto labels = hosted_labels();
            if (labels.size() >= count) {
                for (const auto& label : labels) {
                    // A host window alone is not enough: the label is returned only once the
                    // registry holds it too.
                    if (app.fennelwick->windows.count(label)) return label;
                }
            }
        }
        std::string seen;
        // On timeout every request the service saw is listed, to show how far the open got; the
        // empty label returned makes the caller's ASSERT stop.
        for (const auto& request : service.requests()) seen += " " + request.method + " " + request.path;
        ADD_FAILURE() << "no hosted window; the service saw:" << seen;
        return {};
    }

    SchemeResponse scheme(std::optional<std::string> label, std::string path, std::string method = "GET",
                          std::string query = "") {
        SchemeRequest request;
        // The URI falls back to "x" for a missing label, but the handler decides identity from
        // webview_label set below, not from the URI.
        request.uri = "fennelwick://" + label.value_or("x") + path + query;
        request.path = std::move(path);
        request.method = std::move(method);
        request.webview_label = std::move(label);
        std::optional<SchemeResponse> answer;
        // The answer is caught through the callback; the check below requires it to come before
        // serve_fennelwick_resource returns.
        serve_fennelwick_resource(app, request, [&](SchemeResponse response) { answer = std::move(response); });
        EXPECT_TRUE(answer.has_value()) << "the scheme answers before it returns";
        return answer.value_or(SchemeResponse{});
    }

    // A call from a window's webview; a window that is gone calls with a webview id nothing has.
    CommandAnswerRecord invoke_from(const std::string& label, const std::string& name, nlohmann::json args) {
        // Only the host's webview is made here; whether the window is still a registered hosted
        // window is decided by the command itself.
        if (!host.windows.count(label)) {
            WindowSpec gone;
            gone.label = label;
            // The window created here has the guest page URL of that label, so the command sees
            // the same origin a real guest window would have.
            gone.url = "fennelwick://" + label + "/index.html";
            EXPECT_TRUE(host.create_window(gone).ok());
        }
        // start_command issues the call as if from the webview of this label, and finish_command
        // drives the host until it answers.
        auto future = start_command(app, host, label, name, std::move(args));
        return finish_command(host, future);
    }

    // Counts requests since the fixture cleared the log.
    std::size_t service_requests() const { return service.requests().size(); }

    // The token the native layer gave the n-th presentation begun (0 when there was none).
    static std::uint64_t begun_token(std::size_t n) {
        std::size_t seen = 0;
        for (const auto& call : native_launch_calls()) {
            // seen is compared before it is incremented, so n = 0 returns the token of the first
            // begin call.
            if (call.kind == "begin" && seen++ == n) return call.token;
        }
        return 0;
    }
    // True if any recorded native call of this kind carried the token.
    static bool native_called(const std::string& kind, std::uint64_t token) {
        for (const auto& call : native_launch_calls()) {
            if (call.kind == kind && call.token == token) return true;
        }
        return false;
    }
    // Counts every recorded native call of one kind, whatever its token.
    static int native_calls_of(const std::string& kind) {
        int count = 0;
        for (const auto& call : native_launch_calls()) count += call.kind == kind ? 1 : 0;
        return count;
    }

    // An open of kOwnFennelwickId that rendered: the window's label.
    std::string open_rendered() {
        auto opening = start_open(kOwnFennelwickId);
        const std::string label = await_hosted_window();
        // The open finishes only once the guest reports it rendered, so the ready call has to come
        // before finish_command.
        EXPECT_TRUE(invoke_from(label, "fennelwick_ready", {{"ready", true}}).ok);
        auto opened = finish_command(host, opening);
        EXPECT_TRUE(opened.ok) << opened.error;
        return label;
    }

    // Asks from the main window with the current epoch, which the listing command takes along.
    CommandAnswerRecord list_windows() {
        return invoke_from("main", "list_fennelwick_windows", {{"sessionEpoch", auth->session_epoch()}});
    }

    // Counts each package part's downloads per id, which the concurrent-open test reads.
    FennelwickPackages packages;
};

TEST_F(HostedWindowTest, AnOpenBuildsOneWindowThatServesItsPackageAndRendersThenFocusesWithoutRequests) {
    // The native layer refuses the presentation, so the open flow itself shows the window once the guest
    // rendered (an accepted presentation reveals it natively, which the recording fake does not draw).
    set_native_launch_refused(true);
    auto opening = start_open(kOwnFennelwickId);
    const std::string label = await_hosted_window();
    ASSERT_FALSE(label.empty());
    // 43 is "fennelwick-" (11 characters) followed by 32 hex digits.
    EXPECT_EQ(label.size(), 43u);
    EXPECT_EQ(host.windows.at(label).committed_url, "fennelwick://" + label + "/index.html");
    // The window is created hidden, so an unrendered guest is never seen.
    EXPECT_FALSE(host.windows.at(label).visible) << "shown only once the guest rendered";

    // The scheme: identity from the asking webview only.
    const PreviewPackage package = packages.get(kOwnFennelwickId);
    // The runtime, the module at user.mjs and the page are each served from the registered package
    // and the fixed page text.
    auto served_runtime = scheme(label, "/runtime.mjs");
    EXPECT_EQ(served_runtime.status, 200);
    EXPECT_EQ(served_runtime.body, package.runtime);
    EXPECT_EQ(served_runtime.content_type, "application/javascript; charset=utf-8");
    EXPECT_EQ(scheme(label, "/user.mjs").body, package.module);
    EXPECT_EQ(scheme(label, "/index.html").body, guest_page_html());
    struct Row {
        std::optional<std::string> label;
        std::string path, method, query;
        int status;
    };
    // Ordered by what fails: a label other than this registered window gets 403, anything but a
    // plain GET or any query gets 400, and an unknown or wrongly cased path gets 404; every
    // failure has the same body.
    const std::vector<Row> rows = {
        {"main", "/runtime.mjs", "GET", "", 403},
        {std::nullopt, "/runtime.mjs", "GET", "", 403},
        {"fennelwick-0123456789abcdef0123456789abcdef", "/index.html", "GET", "", 403},
        {label, "/index.html", "HEAD", "", 400},
        {label, "/index.html", "POST", "", 400},
        {label, "/index.html", "GET", "?", 400},
        {label, "/index.html", "GET", "?a=1", 400},
        {label, "/INDEX.HTML", "GET", "", 404},
        {label, "/", "GET", "", 404},
        {label, "/index.htm", "GET", "", 404},
    };
    for (const auto& row : rows) {
        auto answer = scheme(row.label, row.path, row.method, row.query);
        EXPECT_EQ(answer.status, row.status)
            << row.label.value_or("none") << " " << row.method << " " << row.path << row.query;
        EXPECT_EQ(answer.body, "Fennelwick resource unavailable");
    }

    // The guest's calls, from its own window.
    auto boot = invoke_from(label, "fennelwick_bootstrap", nlohmann::json::object());
    ASSERT_TRUE(boot.ok) << boot.error;
    EXPECT_EQ(boot.value.at("fennelwickId"), kOwnFennelwickId);
    EXPECT_EQ(boot.value.at("buildKey"), FennelwickPackages::build_key_of(kOwnFennelwickId, package));
    auto own = invoke_from(
        label, "fennelwick_request",
        {{"request", {{"method", "GET"}, {"path", "/api/fennelwick-state/" + kOwnFennelwickId + "/user"}}}});
    ASSERT_TRUE(own.ok) << own.error;
    // A 200 means the proxy added the session's bearer token, since the route answers 401 without
    // it.
    EXPECT_EQ(own.value.at("status"), 200) << "the service saw the bearer token";
    auto other = invoke_from(
        label, "fennelwick_request",
        {{"request", {{"method", "GET"}, {"path", "/api/fennelwick-state/" + kOtherFennelwickId + "/user"}}}});
    // The guest's own id is bound by its window, so a path with another id is refused before any
    // request leaves.
    EXPECT_EQ(other.error, kGuestRefusedText);
    // The main window is no hosted window, so it cannot bootstrap a guest.
    EXPECT_EQ(invoke_from("main", "fennelwick_bootstrap", nlohmann::json::object()).ok, false);

    auto ready = invoke_from(label, "fennelwick_ready", {{"ready", true}});
    ASSERT_TRUE(ready.ok) << ready.error;
    // The open command was waiting on the ready call and finishes only now.
    auto opened = finish_command(host, opening);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_TRUE(host.windows.at(label).visible);
    // A repeated ready must still answer ok and leave the shown window as it is.
    EXPECT_TRUE(invoke_from(label, "fennelwick_ready", {{"ready", true}}).ok) << "a second ready changes nothing";

    auto listed = invoke_from("main", "list_fennelwick_windows", {{"sessionEpoch", auth->session_epoch()}});
    ASSERT_TRUE(listed.ok) << listed.error;
    // The list shows the cleaned title and reports the window as open because it is visible and
    // not minimized.
    EXPECT_EQ(listed.value,
              (nlohmann::ordered_json::array(
                  {{{"id", label}, {"title", "Budget planner"}, {"resourceId", kOwnFennelwickId}, {"open", true}}})));

    // Again: the open window is shown and focused, nothing is asked of the service.
    const std::size_t before = service_requests();
    // The journal is cleared so the check below finds the show step of this second open only.
    host.journal.clear();
    auto again = start_open(kOwnFennelwickId);
    auto focused = finish_command(host, again);
    ASSERT_TRUE(focused.ok) << focused.error;
    // An open of an id that already has a window only brings it forward and downloads nothing.
    EXPECT_EQ(service_requests(), before);
    EXPECT_EQ(hosted_labels().size(), 1u);
    EXPECT_NE(std::find(host.journal.begin(), host.journal.end(), "show_window " + label), host.journal.end());

    // Closing the window takes it out of the registry; its calls fail from then on.
    on_hosted_window_event(app, label, WindowEvent::close_requested);
    EXPECT_EQ(invoke_from(label, "fennelwick_bootstrap", nlohmann::json::object()).error, kHostedWindowGoneText);
    // The scheme refuses the closed label with 403 just like an unknown window.
    EXPECT_EQ(scheme(label, "/runtime.mjs").status, 403);
}

TEST_F(HostedWindowTest, AnAcceptedPresentationGetsTheNewWindowAndFinishesWhenTheGuestRendered) {
    auto opening = start_open(kOwnFennelwickId);
    const std::string label = await_hosted_window();
    ASSERT_FALSE(label.empty());
    ASSERT_TRUE(invoke_from(label, "fennelwick_ready", {{"ready", true}}).ok);
    auto opened = finish_command(host, opening);
    ASSERT_TRUE(opened.ok) << opened.error;

    // Exactly three native calls, begin, attach and finish, all with the token begin returned, and
    // attach is given the host's window object.
    const auto calls = native_launch_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, "begin");
    // The presentation's title is the cleaned title followed by " — Mireva".
    EXPECT_EQ(calls[0].title, "Budget planner \u2014 Mireva");
    EXPECT_EQ(calls[1].kind, "attach");
    EXPECT_EQ(calls[1].token, calls[0].token);
    EXPECT_EQ(calls[1].window, static_cast<void*>(&host.windows.at(label)));
    EXPECT_EQ(calls[2].kind, "finish");
    EXPECT_EQ(calls[2].token, calls[0].token);
    // An accepted presentation leaves revealing the window to the native layer, so the host's
    // visible flag stays false.
    EXPECT_FALSE(host.windows.at(label).visible) << "a presented window is revealed by the native layer";
}

TEST_F(HostedWindowTest, TwoOpensAtOnceMakeOneWindowAndOneDownload) {
    auto first = start_open(kOwnFennelwickId);
    // The second open starts before the first has a window, so both run at once.
    auto second = start_open(kOwnFennelwickId);
    const std::string label = await_hosted_window();
    ASSERT_FALSE(label.empty());
    ASSERT_TRUE(invoke_from(label, "fennelwick_ready", {{"ready", true}}).ok);
    EXPECT_TRUE(finish_command(host, first).ok);
    auto focused = finish_command(host, second);
    EXPECT_TRUE(focused.ok) << focused.error;
    EXPECT_EQ(hosted_labels().size(), 1u);
    // Each package part being fetched exactly once shows the second open waited on the first
    // rather than downloading again.
    EXPECT_EQ(packages.manifest_hits(kOwnFennelwickId), 1u);
    EXPECT_EQ(packages.runtime_hits(kOwnFennelwickId), 1u);
    EXPECT_EQ(packages.module_hits(kOwnFennelwickId), 1u);
}

TEST_F(HostedWindowTest, AFailedOrSilentGuestClosesItsWindowAndLeavesTheRegistry) {
    // A 300 ms start wait lets the silent guest, which never sends ready, time out quickly.
    app.fennelwick->start_wait = std::chrono::milliseconds(300);
    auto silent = start_open(kOwnFennelwickId);
    const std::string silent_label = await_hosted_window();
    ASSERT_FALSE(silent_label.empty());
    EXPECT_EQ(finish_command(host, silent).error, kTooSlowText);
    // Closing the failed window is posted work, so it is run before checking the window is gone.
    host.run_posted();
    EXPECT_FALSE(host.window_exists(silent_label));
    EXPECT_EQ(app.fennelwick->windows.count(silent_label), 0u);

    // The wait is made long again so the failing case ends on the guest's ready false, not on the
    // timer.
    app.fennelwick->start_wait = std::chrono::seconds(30);
    auto failing = start_open(kOwnFennelwickId);
    const std::string label = await_hosted_window();
    ASSERT_FALSE(label.empty());
    ASSERT_TRUE(invoke_from(label, "fennelwick_ready", {{"ready", false}}).ok);
    EXPECT_EQ(finish_command(host, failing).error, kCouldNotStartText);
    host.run_posted();
    EXPECT_FALSE(host.window_exists(label));
    EXPECT_EQ(app.fennelwick->windows.count(label), 0u);
}

TEST_F(HostedWindowTest, SignOutDuringTheStartWaitClosesTheWindowAndALateOldFollowUpSparesTheNewSession) {
    auto opening = start_open(kOwnFennelwickId);
    const std::string label = await_hosted_window();
    ASSERT_FALSE(label.empty());
    // The epoch being left is kept, since revocation and the stale open below both name it.
    const std::uint64_t left = auth->session_epoch();
    const std::uint64_t revoked_token = begun_token(0);
    ASSERT_NE(revoked_token, 0u);
    // The epoch is advanced before revoking, so windows of the old epoch are the ones ended.
    auth->advance_session_epoch();
    revoke_all_hosted_windows(app, left);
    // The window exists before the request reaches its start wait (it still attaches the presentation), so
    // the revocation meets it either in the wait or at the attach step's ticket check.
    const std::string ended = finish_command(host, opening).error;
    // Either text is accepted, since revocation can meet the open in its wait or at the attach
    // step's check.
    EXPECT_TRUE(ended == kCouldNotStartText || ended == kLaunchCancelledText) << ended;
    host.run_posted();
    EXPECT_FALSE(native_launch_running(revoked_token)) << "the revoked window's presentation goes with it";
    EXPECT_FALSE(host.window_exists(label));
    EXPECT_EQ(scheme(label, "/runtime.mjs").status, 403);
    EXPECT_EQ(invoke_from(label, "fennelwick_ready", {{"ready", true}}).error, kHostedWindowGoneText);

    // A stale request of the old epoch is refused before any work.
    auto stale = start_open(kOwnFennelwickId, left);
    // An open carrying the old epoch is refused with the account-changed text and starts nothing.
    EXPECT_EQ(finish_command(host, stale).error, kReopenAccountChangedText);

    // The new session opens its own window; a late follow-up for the old epoch leaves it open.
    auto reopening = start_open(kOtherFennelwickId);
    const std::string fresh = await_hosted_window();
    ASSERT_FALSE(fresh.empty());
    ASSERT_NE(fresh, label);
    // A second revocation of the old epoch, late, must not touch the new session's window or its
    // presentation.
    revoke_all_hosted_windows(app, left);
    host.run_posted();
    // begun_token(1) is the second presentation, the one the new open began.
    EXPECT_TRUE(native_launch_running(begun_token(1))) << "the late follow-up ended the new window's presentation";
    ASSERT_TRUE(invoke_from(fresh, "fennelwick_ready", {{"ready", true}}).ok);
    auto opened = finish_command(host, reopening);
    EXPECT_TRUE(opened.ok) << opened.error;
    EXPECT_TRUE(host.window_exists(fresh));
    EXPECT_EQ(scheme(fresh, "/index.html").status, 200);
}

TEST_F(HostedWindowTest, ALateOldFollowUpWhileTheNewSessionsWindowFinishesItsLaunchLeavesItOpen) {
    const std::uint64_t left = auth->session_epoch();
    // The session is changed before the open starts, so the window that follows belongs to the new
    // epoch.
    auth->advance_session_epoch();
    revoke_all_hosted_windows(app, left);

    // The new session's window has rendered and its presentation is playing its last part when the old
    // session's follow-up comes in late.
    set_native_launch_finish(NativeFinish::held);
    auto opening = start_open(kOtherFennelwickId);
    const std::string label = await_hosted_window();
    ASSERT_FALSE(label.empty());
    ASSERT_TRUE(invoke_from(label, "fennelwick_ready", {{"ready", true}}).ok);
    // Waits until the finish call is recorded, which places the late revocation after the guest
    // rendered.
    ASSERT_TRUE(eventually([&] { return native_calls_of("finish") == 1; }));
    const std::uint64_t token = begun_token(0);

    revoke_all_hosted_windows(app, left);
    host.run_posted();
    // A cancel-all would also end the main window's presentation, so the late follow-up must not
    // send one.
    EXPECT_EQ(native_calls_of("cancel_all"), 0) << "a cancel-all ends every presentation, the main window's too";
    EXPECT_FALSE(native_called("cancel", token));
    ASSERT_TRUE(native_launch_running(token));

    // Exactly one presentation was being held, and it is completed now.
    EXPECT_EQ(complete_held_native_launches(true), 1);
    auto opened = finish_command(host, opening);
    EXPECT_TRUE(opened.ok) << opened.error;
    host.run_posted();
    EXPECT_TRUE(host.window_exists(label)) << "the guard closed the new session's window";
    auto listed = list_windows();
    ASSERT_TRUE(listed.ok) << listed.error;
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0]["id"], label);
    // Its presentation completed, so closing the window later cancels nothing of it.
    host.close_window(label);
    EXPECT_FALSE(native_called("cancel", token));
}

// The open is registered from its start: a change of session while its package downloads ends the open and
// its presentation then, not once the download is done, and the new session opens the mini-app afresh.
TEST_F(HostedWindowTest, ASessionLeftWhileThePackageDownloadsEndsTheOpenAndItsPresentationAtOnce) {
    // The gate holds the runtime reply before its head is sent, so the open stays in its download.
    auto download = std::make_shared<testservice::Gate>();
    auto held = Reply::text(200, PreviewPackage{}.runtime, "text/javascript; charset=utf-8");
    held.hold_before_head = download;
    service.script("GET", "/api/fennelwicks/" + kOwnFennelwickId + "/preview-runtime/rt-1", held);

    auto opening = start_open(kOwnFennelwickId);
    // Waits until the held runtime request has arrived, so the open is surely downloading.
    ASSERT_TRUE(await_arrivals(host, *download));
    const std::uint64_t token = begun_token(0);
    ASSERT_NE(token, 0u);
    ASSERT_TRUE(native_launch_running(token));
    // Registered without a package or a window yet: nothing of a window is reached through its label.
    std::string opening_label;
    for (const auto& entry : app.fennelwick->windows) {
        // The "fennelwick-probe" entry is skipped so that only the downloading open's label is
        // picked.
        if (entry.first.starts_with(kHostedLabelPrefix) && entry.first != "fennelwick-probe")
            opening_label = entry.first;
    }
    ASSERT_FALSE(opening_label.empty()) << "the open is not registered while its package downloads";
    // Registered but without a package or window, the label gets 403 from the scheme and the gone
    // text from commands.
    EXPECT_EQ(scheme(opening_label, "/runtime.mjs").status, 403);
    EXPECT_EQ(invoke_from(opening_label, "fennelwick_ready", {{"ready", true}}).error, kHostedWindowGoneText);

    const std::uint64_t left = auth->session_epoch();
    auth->advance_session_epoch();
    revoke_all_hosted_windows(app, left);
    // Ending the presentation is posted work, so it runs before the check.
    host.run_posted();
    EXPECT_FALSE(native_launch_running(token)) << "the presentation outlived the session it was for";
    // A bounded wait of 10 s: an open that waited on its held download would not finish before the
    // gate opens.
    auto ended = finish_command(host, opening, std::chrono::seconds(10));
    EXPECT_EQ(ended.error, kLaunchCancelledText) << "the open waited for its download";
    EXPECT_TRUE(hosted_labels().empty());
    EXPECT_TRUE(app.fennelwick->windows.empty());

    // The download the open left goes on by itself; the new session's open is its own.
    download->release();
    auto reopening = start_open(kOwnFennelwickId);
    const std::string label = await_hosted_window();
    ASSERT_FALSE(label.empty());
    ASSERT_TRUE(invoke_from(label, "fennelwick_ready", {{"ready", true}}).ok);
    auto reopened = finish_command(host, reopening);
    EXPECT_TRUE(reopened.ok) << reopened.error;
    // Only the new window is left in the host.
    EXPECT_EQ(hosted_labels(), std::vector<std::string>{label});
}

TEST_F(HostedWindowTest, AWindowDestroyedMidLaunchLeavesTheRegistryAndCancelsOnlyItsOwnPresentation) {
    auto opening = start_open(kOwnFennelwickId);
    const std::string label = await_hosted_window();
    ASSERT_FALSE(label.empty());
    // Waits for attach so the presentation is bound to this window before it is destroyed.
    ASSERT_TRUE(eventually([&] { return native_calls_of("attach") == 1; }));
    const std::uint64_t token = begun_token(0);
    ASSERT_TRUE(native_launch_running(token));

    // Gone without a close request (the window manager killed it): the host reports it destroyed.
    host.close_window(label);
    EXPECT_EQ(app.fennelwick->windows.count(label), 0u);
    const std::string ended = finish_command(host, opening).error;
    // Either text is accepted, depending on whether destruction met the open in its wait or at the
    // attach step.
    EXPECT_TRUE(ended == kCouldNotStartText || ended == kLaunchCancelledText) << ended;
    host.run_posted();
    // Only this window's token is cancelled and no cancel-all is sent, so other presentations go
    // on.
    EXPECT_TRUE(native_called("cancel", token));
    EXPECT_FALSE(native_launch_running(token));
    EXPECT_EQ(native_calls_of("cancel_all"), 0);
    EXPECT_EQ(invoke_from(label, "fennelwick_ready", {{"ready", true}}).error, kHostedWindowGoneText);
}

TEST_F(HostedWindowTest, TheListReportsAMinimizedOrUnanswerableWindowAsNotOpen) {
    // With the presentation refused, the open flow shows the window itself, so visible reflects
    // the open flow.
    set_native_launch_refused(true);
    const std::string label = open_rendered();
    ASSERT_FALSE(label.empty());
    struct Row {
        const char* name;
        std::function<void()> arrange;
        bool open;
    };
    // A window counts as open only when it is both visible and not minimized, and a state the host
    // cannot read counts as not open.
    const std::vector<Row> rows = {
        {"shown", [] {}, true},
        {"minimized", [&] { host.windows.at(label).minimized = true; }, false},
        {"hidden", [&] { host.windows.at(label).visible = false; }, false},
        {"visibility unknown", [&] { host.failing = {"is_window_visible"}; }, false},
        {"minimized state unknown", [&] { host.failing = {"is_window_minimized"}; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a shown, unminimized window with no failing host calls, so one
        // row's setup cannot spill into the next.
        host.windows.at(label).visible = true;
        host.windows.at(label).minimized = false;
        host.failing.clear();
        row.arrange();
        auto listed = list_windows();
        ASSERT_TRUE(listed.ok) << listed.error;
        ASSERT_EQ(listed.value.size(), 1u) << "a window whose state cannot be read is still listed";
        EXPECT_EQ(listed.value[0]["open"], row.open);
    }
    // Cleared so the failing queries of the last row do not reach the call below.
    host.failing.clear();

    // The main thread cannot be asked at all (its loop ends once the command's guard has read the caller's
    // page): the rows are listed, none as open.
    host.end_loop_after(1);
    auto future =
        start_command(app, host, "main", "list_fennelwick_windows", {{"sessionEpoch", auth->session_epoch()}});
    // With the main thread unreachable, the list still answers ok from the registry's rows.
    auto listed = finish_command(host, future);
    ASSERT_TRUE(listed.ok) << listed.error;
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0]["id"], label);
    EXPECT_EQ(listed.value[0]["open"], false);
}

TEST_F(HostedWindowTest, BringingAnOpenWindowForwardNamesTheStepThatFailed) {
    // The presentation is refused so the open flow shows the window and the later opens go through
    // show, restore and focus.
    set_native_launch_refused(true);
    const std::string label = open_rendered();
    ASSERT_FALSE(label.empty());
    struct Row {
        const char* failing;
        const char* text;
    };
    // Each failing step names its own error, so a user sees which of show, restore or focus went
    // wrong.
    const std::vector<Row> rows = {
        {"show_window", kCouldNotShowText},
        {"restore_window", kCouldNotRestoreText},
        {"focus_window", kCouldNotFocusText},
    };
    for (const auto& row : rows) {
        host.failing = {row.failing};
        auto again = start_open(kOwnFennelwickId);
        EXPECT_EQ(finish_command(host, again).error, row.text) << row.failing;
    }
    host.failing.clear();
    // A minimized window makes the open restore it before focusing it.
    host.windows.at(label).minimized = true;
    host.journal.clear();
    auto again = start_open(kOwnFennelwickId);
    ASSERT_TRUE(finish_command(host, again).ok);
    EXPECT_FALSE(host.windows.at(label).minimized);
    const std::vector<std::string> steps = {"show_window " + label, "restore_window " + label, "focus_window " + label};
    // The journal holds exactly the three steps, in the order show, restore, focus.
    EXPECT_EQ(host.journal, steps);
}

}  // namespace
}  // namespace mireva::test

namespace mireva::test {
namespace {

// The "Ask agent" button of a hosted window opens its mini-app's agent only for a window of the current
// session that is still registered; any other label, or a revoked window, opens nothing.
TEST_F(HostedWindowTest, AskAgentOpensTheAgentOfACurrentHostedWindowOnly) {
    // A long start wait keeps the open waiting on its guest while the button is tried.
    app.fennelwick->start_wait = std::chrono::seconds(30);
    auto opening = start_open(kOwnFennelwickId);
    const std::string label = await_hosted_window();
    ASSERT_FALSE(label.empty());
    const std::string agent = "agent-" + kOwnFennelwickId;
    // Polls posted work in 5 ms slices until the agent window appears or the limit passes, then
    // checks once more.
    auto agent_window_within = [&](std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            host.run_posted(0, std::chrono::milliseconds(5));
            if (host.windows.count(agent)) return true;
        }
        return host.windows.count(agent) > 0;
    };

    // 129 characters: "fennelwick-" (11) and 118 letters.
    const std::string too_long = "fennelwick-" + std::string(118, 'a');
    // Refused are a null label, a well-formed label with nothing registered, the main window, a
    // label with an invalid byte, and the over-long label.
    for (const char* refused : {static_cast<const char*>(nullptr), "fennelwick-00000000000000000000000000000000",
                                "main", "fennelwick-\xff", too_long.c_str()}) {
        ask_agent_from_hosted_window(app, refused);
    }
    // Each refusal returns before it starts anything, so a short look suffices.
    EXPECT_FALSE(agent_window_within(std::chrono::milliseconds(200)));

    // A revoked window's button opens nothing either.
    std::shared_ptr<std::atomic<bool>> cancelled;
    {
        // The ticket's cancelled flag is read under the registry's mutex and later flipped without
        // it, through the shared atomic.
        std::lock_guard lock(app.fennelwick->mutex);
        cancelled = app.fennelwick->windows.at(label).ticket.cancelled;
    }
    // Setting the flag makes the window look revoked without closing it; it is cleared again so
    // the same window can then open its agent.
    cancelled->store(true);
    ask_agent_from_hosted_window(app, label.c_str());
    EXPECT_FALSE(agent_window_within(std::chrono::milliseconds(200)));
    cancelled->store(false);

    ask_agent_from_hosted_window(app, label.c_str());
    ASSERT_TRUE(agent_window_within(std::chrono::seconds(10)));
    // Titled after the hosted window's registered title.
    std::string registered;
    {
        std::lock_guard lock(app.fennelwick->mutex);
        // The registered title is read under the mutex, since it is the title the agent's window
        // is named after.
        registered = app.fennelwick->windows.at(label).title;
    }
    // The agent window's title is the registered title followed by " Agent — Mireva".
    EXPECT_EQ(host.windows.at(agent).spec.title, registered + " Agent \u2014 Mireva");

    // A ready false ends the waiting open with the could-not-start text instead of leaving it to
    // the 30 s wait.
    ASSERT_TRUE(invoke_from(label, "fennelwick_ready", {{"ready", false}}).ok);
    EXPECT_EQ(finish_command(host, opening).error, kCouldNotStartText);
}

}  // namespace
}  // namespace mireva::test
