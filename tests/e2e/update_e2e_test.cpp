// Self-update end to end: the real application, packaged by scripts/package.sh into a private home's
// ~/.local/opt and signed with a key made for the test, checks the local HTTPS update feed, downloads and
// verifies the newer release, swaps its folder and relaunches as the new version. A tampered release is
// refused and changes nothing; a copy run from the build tree never enables updates.
//
// The update host carries no port in its URLs: the test build sends the feed's port 443 to the feed's own
// (--test-update-port). The two releases are packaged once for the suite (UpdateReleases, a ctest
// fixture the others require); each test installs its own copy of the older one.
//
// Quitting while an update is on its way: during the download the transfer ends and nothing is left behind;
// during the install the install completes (the quit waits for it) and the new release starts.
//
// The update's surfaces, in the same packaged copy signed in: the About window a person opens from the menu
// follows the download and offers the restart, the menu gains the update item below "About Mireva", a hosted
// mini-app window shows the restart toast, and a click on the toast's button installs and relaunches.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/app_process.hpp"
#include "e2e/app_screen.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/signed_in_app.hpp"
#include "e2e/x11_probe.hpp"
#include "support/child_end.hpp"
#include "testservice/chat_service.hpp"
#include "testservice/fennelwick_catalogue.hpp"
#include "testservice/fennelwick_packages.hpp"
#include "testservice/fennelwick_state.hpp"
#include "testservice/test_service.hpp"
#include "updater/code_signature.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mireva::e2e::accessory;
using mireva::e2e::ChildProcess;
using mireva::e2e::choose_menu_item;
using mireva::e2e::Environment;
using mireva::e2e::last_driver_line;
using mireva::e2e::menu_item_on_screen;
using mireva::e2e::middle_x;
using mireva::e2e::middle_y;
using mireva::e2e::open_menu_from_panel;
using mireva::e2e::page_shows;
using mireva::e2e::PrivateHome;
using mireva::e2e::read_text_file;
using mireva::e2e::screenshot;
using mireva::testservice::HttpsServer;
using mireva::testservice::Reply;

namespace {

constexpr const char* kManifestPath = "/apps/desktop/linux-x86_64/latest.json";
constexpr const char* kArchivePath = "/apps/desktop/linux-x86_64/0.1.3/mireva-desktop.app.tar.gz";

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Where UpdateReleases leaves the key and the two packaged releases for the suite's tests.
const fs::path kReleases = fs::path(MIREVA_BUILD_DIR) / "tests" / "e2e" / "update-releases";

// Runs scripts/package.sh with the test build of the executable; the paths are the test's own folders.
void package(const fs::path& key, const fs::path& out, const std::string& version) {
    const std::string command =
        std::string(MIREVA_SOURCE_DIR) +
        "/scripts/package.sh --build '" MIREVA_BUILD_DIR "' --executable '" MIREVA_DESKTOP_E2E_BINARY "' --key '" +
        key.string() + "' --out '" + out.string() + "' --version " + version + " --host updates.test >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string app_version(const fs::path& folder) { return read_text_file(folder / "app.json"); }

// The processes whose executable is `path`.
std::vector<pid_t> processes_running(const fs::path& path) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
        if (!link_ec && exe == path) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// What is left of a relaunch, for a failure message: the waiting relaunch script and every copy of the installed
// executable, each with its state from /proc (a copy that never logs is told apart from one never started).
std::string relaunch_report(const fs::path& executable) {
    std::string report = "relaunch processes:";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = read_text_file(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find("mireva-relaunch") == std::string::npos &&
            cmdline.find(executable.string()) == std::string::npos)
            continue;
        std::string status = read_text_file(entry.path() / "status");
        const auto state = status.find("State:");
        report += "\n  " + name + " [" +
                  (state == std::string::npos ? "?" : status.substr(state + 7, status.find('\n', state) - state - 7)) +
                  "] " + cmdline;
    }
    return report;
}

// The key and the two releases every test of the suite starts from, made once before them (a ctest fixture:
// each test runs in a process of its own).
TEST(UpdateReleases, AreSignedAndPackagedForTheSuite) {
    std::error_code ignored;
    fs::remove_all(kReleases, ignored);
    fs::create_directories(kReleases);
    const auto keys = mireva::make_signing_key();
    write_file(kReleases / "release.pem", keys.private_pem);
    write_file(kReleases / "release.pub", keys.public_pem);
    package(kReleases / "release.pem", kReleases / "old", "0.1.2");
    package(kReleases / "release.pem", kReleases / "new", "0.1.3");
    for (const fs::path& made : {kReleases / "old" / "mireva-desktop" / "bin" / "mireva-desktop",
                                 kReleases / "new" / "mireva-desktop.app.tar.gz", kReleases / "new" / "latest.json"})
        EXPECT_TRUE(fs::exists(made)) << made;
}

class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kReleases / "new" / "latest.json")) << "UpdateReleases has not packaged the releases";
        // The updater relaunches the new release from a process of the copy that quits (the relaunch script, or
        // the desktop's launcher), which is gone by then: as the nearest reaper above them, the test is the new
        // copy's parent, and reads how it ended.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        fs::create_directories(work);
        fs::create_directories(opt);
        fs::copy(kReleases / "old" / "mireva-desktop", installed,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        feed.route("GET", kManifestPath,
                   [](const auto&) { return Reply::json(200, read_text_file(kReleases / "new" / "latest.json")); });
        feed.route("GET", kArchivePath, [](const auto&) {
            return Reply::text(200, read_text_file(kReleases / "new" / "mireva-desktop.app.tar.gz"),
                               "application/gzip");
        });
    }

    void TearDown() override {
        // The relaunched copy runs until the test ends it, as the desktop does at logout: it must quit with status
        // 0 like the first one. One that ended before (a crash) is there too, ended.
        for (pid_t pid : relaunched_copies()) {
            mireva::test::Child copy(pid, "the relaunched copy");
            EXPECT_TRUE(copy.end_by(SIGTERM, mireva::e2e::within_test_time(30s))) << read_text_file(log);
        }
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }

    // The copies the updater relaunched, running or ended (not reaped yet): children of the test (SetUp) named
    // like the installed executable. The copies the test started itself are reaped by the time it asks.
    static std::vector<pid_t> relaunched_copies() {
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            // "<pid> (<name>) <state> <parent> ...": the name may hold spaces and parentheses.
            const std::string stat = read_text_file(entry.path() / "stat");
            const auto name_start = stat.find('(');
            const auto name_end = stat.rfind(')');
            if (name_start == std::string::npos || name_end == std::string::npos || name_end < name_start) continue;
            std::istringstream rest(stat.substr(name_end + 1));
            std::string state;
            pid_t parent = 0;
            if (stat.substr(name_start + 1, name_end - name_start - 1) == "mireva-desktop" && rest >> state >> parent &&
                parent == ::getpid())
                found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
        return found;
    }

    // Every launch of the test build reads these (a relaunched copy gets no arguments).
    Environment environment(bool install, const std::string& more = {}) const {
        Environment env = home.environment();
        env["MIREVA_DESKTOP_API_URL"] = service.base_url("api.test");
        std::string arguments =
            "--test-ca=" + service.ca_file() + "\n--test-port=" + std::to_string(service.port()) +
            "\n--test-update-port=" + std::to_string(feed.port()) +
            "\n--test-update-host=updates.test\n--test-update-key=" + (kReleases / "release.pub").string() +
            "\n--test-update-first-check-ms=300\n--watch-update\n" + "--test-output=" + log.string() + "\n";
        if (install) arguments += "--test-install-when-ready\n";
        arguments += more;
        env["MIREVA_E2E_ARGUMENTS"] = arguments;
        return env;
    }

    bool log_holds(const std::string& text, std::chrono::seconds limit) const {
        return mireva::e2e::eventually([&] { return read_text_file(log).find(text) != std::string::npos; }, limit);
    }
    // The text once the earlier line has been printed (a status can come round again).
    bool log_holds_after(const std::string& earlier, const std::string& text, std::chrono::seconds limit) const {
        return mireva::e2e::eventually(
            [&] {
                const std::string printed = read_text_file(log);
                const auto at = printed.find(earlier);
                return at != std::string::npos && printed.find(text, at) != std::string::npos;
            },
            limit);
    }

    mireva::e2e::OutputSource log_text() const {
        return [this] { return read_text_file(log); };
    }

    fs::path updates_folder() const { return home.root / "cache" / "com.halvoranlabs.mireva.desktop" / "updates"; }

    PrivateHome home;
    fs::path work = home.root / "update-work";
    fs::path opt = home.root / "home" / ".local" / "opt";
    fs::path installed = opt / "mireva-desktop";
    fs::path log = home.root / "app.log";
    // One CA for both: the feed's certificate names the update host and the service's names.
    HttpsServer feed{
        HttpsServer::Options{{"updates.test", "api.test", "api2.test", "storage.test", "localhost"}, 0, nullptr}};
    mireva::testservice::TestService service{HttpsServer::Options{.certificates = feed.certificates()}};
};

TEST_F(UpdateEndToEnd, DownloadsVerifiesInstallsAndRelaunchesTheNewerRelease) {
    ChildProcess app(installed / "bin" / "mireva-desktop", {}, environment(true), home.root / "logs", "update");
    // The driver samples the status every 250 ms and the first check starts 300 ms in, so on a loaded machine
    // its first line may already be "checking": any state of 0.1.2 with updates enabled shows the installed copy.
    ASSERT_TRUE(log_holds("} 0.1.2 enabled", 60s)) << read_text_file(log);
    ASSERT_TRUE(log_holds(R"(update {"state":"ready","version":"0.1.3"} 0.1.2 enabled)", 60s))
        << read_text_file(log) << app.errors();
    ASSERT_TRUE(log_holds("install started", 10s)) << read_text_file(log);
    // The first copy quits once the folder is swapped; the relaunched one is the new release.
    EXPECT_TRUE(app.ends_with(0, 60s)) << read_text_file(log);
    ASSERT_TRUE(log_holds(R"(update {"state":"idle","version":null} 0.1.3 enabled)", 60s))
        << read_text_file(log) << relaunch_report(installed / "bin" / "mireva-desktop");
    EXPECT_NE(app_version(installed).find("\"0.1.3\""), std::string::npos);
    EXPECT_FALSE(processes_running(installed / "bin" / "mireva-desktop").empty());
    // No copy of the old folder and no staging folder is left behind.
    for (const auto& entry : fs::directory_iterator(opt)) EXPECT_EQ(entry.path(), installed);
    const fs::path updates = home.root / "cache" / "com.halvoranlabs.mireva.desktop" / "updates";
    EXPECT_TRUE(fs::is_empty(updates));
    // The relaunched copy checked too and found nothing newer: no second download.
    ASSERT_TRUE(mireva::e2e::eventually([&] { return feed.requests_to(kManifestPath).size() >= 2; }, 30s));
    EXPECT_EQ(feed.requests_to(kArchivePath).size(), 1u);
    EXPECT_EQ(app.errors().find(installed.string()), std::string::npos) << "the install path was logged";
}

// The relaunch script cannot start (its shell is missing): the desktop's launcher starts the new copy instead,
// once this one has handed over the application's name on the bus, and this one quits. The new copy runs only
// once this one has ended, not beside it on the same data (its placement save, WebKit's folders): this copy
// takes its time to end, and nothing of the new one shows before it has.
TEST_F(UpdateEndToEnd, WithoutTheRelaunchScriptTheDesktopStartsTheNewRelease) {
    const std::string missing_shell = "--test-relaunch-shell=" + (work / "no-such-shell").string() + "\n";
    const std::string slow_to_end = "--test-exit-delay-ms=10000\n";
    ChildProcess app(installed / "bin" / "mireva-desktop", {}, environment(true, missing_shell + slow_to_end),
                     home.root / "logs", "restart");
    ASSERT_TRUE(log_holds(R"(update {"state":"ready","version":"0.1.3"} 0.1.2 enabled)", 60s))
        << read_text_file(log) << app.errors();
    ASSERT_TRUE(log_holds("install started", 10s)) << read_text_file(log);
    EXPECT_TRUE(app.ends_with(0, 90s)) << read_text_file(log);
    EXPECT_EQ(read_text_file(log).find("} 0.1.3 "), std::string::npos) << "the new copy ran beside the old one:\n"
                                                                       << read_text_file(log);
    EXPECT_NE(app.errors().find("Update installed; restarting"), std::string::npos) << app.errors();
    ASSERT_TRUE(log_holds(R"(update {"state":"idle","version":null} 0.1.3 enabled)", 60s))
        << read_text_file(log) << relaunch_report(installed / "bin" / "mireva-desktop");
    EXPECT_NE(app_version(installed).find("\"0.1.3\""), std::string::npos);
    EXPECT_FALSE(processes_running(installed / "bin" / "mireva-desktop").empty());
    EXPECT_EQ(read_text_file(log).find("update {\"state\":\"ready\",\"version\":\"0.1.3\"} 0.1.3"), std::string::npos)
        << "the new copy runs: no restart is offered again";
}

TEST_F(UpdateEndToEnd, AFailureAfterTheSwapRestoresTheInstalledCopyWhichStillStarts) {
    const std::string before = app_version(installed);
    ChildProcess app(installed / "bin" / "mireva-desktop", {}, environment(true, "--test-fail-after-swap\n"),
                     home.root / "logs", "undone");
    ASSERT_TRUE(log_holds(R"(update {"state":"ready","version":"0.1.3"} 0.1.2 enabled)", 60s))
        << read_text_file(log) << app.errors();
    ASSERT_TRUE(log_holds("install started", 10s)) << read_text_file(log);
    // The folder was exchanged, its check failed and the exchange was undone: this copy stays, and its status
    // alone says so (the failure's text is neither shown nor logged).
    ASSERT_TRUE(log_holds(R"(update {"state":"failed","version":null} 0.1.2 enabled)", 60s))
        << read_text_file(log) << app.errors();
    EXPECT_EQ(app.errors().find("Could not install the update."), std::string::npos) << app.errors();
    EXPECT_EQ(app_version(installed), before);
    for (const auto& entry : fs::directory_iterator(opt)) EXPECT_EQ(entry.path(), installed) << "a copy was left";
    EXPECT_TRUE(fs::is_empty(home.root / "cache" / "com.halvoranlabs.mireva.desktop" / "updates"));
    EXPECT_TRUE(app.running()) << "the copy quit although the install was undone";
    ASSERT_TRUE(app.terminate(30s));

    // The restored folder starts as 0.1.2 and enables updates again.
    fs::remove(log);
    ChildProcess again(installed / "bin" / "mireva-desktop", {}, environment(false), home.root / "logs", "restored");
    ASSERT_TRUE(log_holds("} 0.1.2 enabled", 60s)) << read_text_file(log) << again.errors();
    EXPECT_TRUE(again.terminate(30s));
}

TEST_F(UpdateEndToEnd, ATamperedReleaseIsRefusedAndTheInstalledCopyStays) {
    // The archive of 0.1.3 with one byte of its executable changed after signing.
    const fs::path tampered = work / "tampered";
    fs::create_directories(tampered);
    const fs::path archive = work / "tampered.tar.gz";
    ASSERT_EQ(std::system(("tar -C '" + tampered.string() + "' -xzf '" +
                           (kReleases / "new" / "mireva-desktop.app.tar.gz").string() + "' && printf x >> '" +
                           (tampered / "mireva-desktop" / "bin" / "mireva-desktop").string() + "' && tar -C '" +
                           tampered.string() + "' -czf '" + archive.string() + "' mireva-desktop")
                              .c_str()),
              0);
    feed.route("GET", kArchivePath,
               [archive](const auto&) { return Reply::text(200, read_text_file(archive), "application/gzip"); });
    const std::string before = app_version(installed);
    ChildProcess app(installed / "bin" / "mireva-desktop", {}, environment(true), home.root / "logs", "tampered");
    // The automatic check ends idle after the download; why it failed is neither shown nor logged.
    ASSERT_TRUE(log_holds_after(R"(update {"state":"downloading","version":"0.1.3"} 0.1.2 enabled)",
                                R"(update {"state":"idle","version":null} 0.1.2 enabled)", 60s))
        << read_text_file(log) << app.errors();
    EXPECT_EQ(app.errors().find("not signed"), std::string::npos) << app.errors();
    EXPECT_EQ(read_text_file(log).find("install started"), std::string::npos);
    EXPECT_EQ(app_version(installed), before);
    EXPECT_TRUE(fs::is_empty(home.root / "cache" / "com.halvoranlabs.mireva.desktop" / "updates"));
    EXPECT_TRUE(app.terminate(30s));
}

// A quit while the archive is on its way (held after its first piece) ends the transfer: the copy ends at once
// with status 0, nothing of the download is left behind, and the installed copy is untouched.
TEST_F(UpdateEndToEnd, AQuitDuringTheDownloadEndsItAndLeavesNothingBehind) {
    auto held = std::make_shared<mireva::testservice::Gate>();
    feed.route("GET", kArchivePath, [held](const auto&) {
        Reply reply =
            Reply::text(200, read_text_file(kReleases / "new" / "mireva-desktop.app.tar.gz"), "application/gzip");
        reply.hold_mid_body = held;
        return reply;
    });
    const std::string before = app_version(installed);
    ChildProcess app(installed / "bin" / "mireva-desktop", {}, environment(true), home.root / "logs", "quit-download");
    ASSERT_TRUE(held->wait_for_arrivals(1, mireva::e2e::within_test_time(120s))) << read_text_file(log) << app.errors();
    ASSERT_TRUE(log_holds(R"(update {"state":"downloading","version":"0.1.3"} 0.1.2 enabled)", 60s))
        << read_text_file(log);
    const auto ended = app.terminate(30s);
    held->release();
    ASSERT_TRUE(ended);
    EXPECT_EQ(app.errors().find("work still running"), std::string::npos) << app.errors();
    EXPECT_EQ(read_text_file(log).find("install started"), std::string::npos);
    EXPECT_EQ(app_version(installed), before);
    EXPECT_TRUE(fs::is_empty(updates_folder())) << "the download left files behind";
    for (const auto& entry : fs::directory_iterator(opt)) EXPECT_EQ(entry.path(), installed);
}

// A quit that comes while the install is under way waits for it (a half-swapped folder must never be left):
// the copy ends with status 0 without giving up on its work, and the relaunch it asked for starts the new
// release, which is whole.
TEST_F(UpdateEndToEnd, AQuitDuringTheInstallLetsItFinishAndTheNewReleaseStarts) {
    ChildProcess app(installed / "bin" / "mireva-desktop", {}, environment(true), home.root / "logs", "quit-install");
    ASSERT_TRUE(log_holds("install started", 120s)) << read_text_file(log) << app.errors();
    ASSERT_TRUE(app.terminate(30s));
    EXPECT_EQ(app.errors().find("work still running"), std::string::npos) << app.errors();
    ASSERT_TRUE(log_holds(R"(update {"state":"idle","version":null} 0.1.3 enabled)", 60s))
        << read_text_file(log) << relaunch_report(installed / "bin" / "mireva-desktop");
    EXPECT_NE(app_version(installed).find("\"0.1.3\""), std::string::npos);
    for (const auto& entry : fs::directory_iterator(opt)) EXPECT_EQ(entry.path(), installed) << "a copy was left";
}

TEST_F(UpdateEndToEnd, TheBuildTreeCopyNeverEnablesUpdates) {
    ChildProcess app(MIREVA_DESKTOP_E2E_BINARY, {}, environment(true), home.root / "logs", "build-tree");
    ASSERT_TRUE(mireva::e2e::wait_for_log_line(app, "Updates are not available for this copy of Mireva", 60s))
        << app.errors();
    EXPECT_EQ(read_text_file(log).find(" enabled"), std::string::npos);
    EXPECT_TRUE(feed.requests_to(kManifestPath).empty());
    EXPECT_TRUE(app.terminate(30s));
}

TEST_F(UpdateEndToEnd, TheAboutWindowTheMenuAndAHostedWindowsToastLeadToTheRelaunchedNewerRelease) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
    mireva::e2e::X11Probe probe;
    ASSERT_TRUE(probe.connected()) << "needs an X display";
    constexpr const char* kBoard = "3f6c1d2e-8a4b-4c5d-9e7f-0a1b2c3d4e5f";
    // The launcher panel the menu is reached from lists the service's catalogue.
    mireva::testservice::FennelwickCatalogue catalogue(service);
    mireva::testservice::FennelwickPackages packages(service);
    mireva::testservice::FennelwickState state(service);
    mireva::testservice::ChatService chat(service);
    packages.set(kBoard, mireva::testservice::FennelwickState::mini_app());
    ASSERT_TRUE(mireva::e2e::sign_in_through_keyring(service));
    // The archive's first piece goes out, the rest waits for the test: the download is under way for as long as
    // the test looks at it.
    auto download_held = std::make_shared<mireva::testservice::Gate>();
    feed.route("GET", kArchivePath, [this, download_held](const auto&) {
        Reply reply =
            Reply::text(200, read_text_file(kReleases / "new" / "mireva-desktop.app.tar.gz"), "application/gzip");
        reply.hold_mid_body = download_held;
        return reply;
    });

    // The mini-app opens when the test resumes the pause; the last steps only keep the application running (no
    // such event comes) while the test works its windows.
    const nlohmann::json open_args = {{"fennelwickId", kBoard}, {"title", "Board"}, {"sessionEpoch", "$desktopEpoch"}};
    ChildProcess app(installed / "bin" / "mireva-desktop",
                     {"--watch-page", "--watch-menu", "--watch-accessories", "--step=poll auth_status", "--step=pause",
                      "--step=invoke open_fennelwick " + open_args.dump(), "--step=wait update-test-keeps-running",
                      "--step=wait update-test-keeps-running"},
                     environment(false), home.root / "logs", "surfaces");

    // The download is under way, held after its first piece. A person opens About from the menu.
    ASSERT_TRUE(download_held->wait_for_arrivals(1, 120s)) << read_text_file(log) << app.errors();
    ASSERT_TRUE(log_holds(R"(update {"state":"downloading","version":"0.1.3"} 0.1.2 enabled)", 120s))
        << read_text_file(log);
    ASSERT_TRUE(open_menu_from_panel(log_text())) << last_driver_line(read_text_file(log), "screen") << app.errors();
    // Nothing is ready yet: the menu has no update item.
    EXPECT_TRUE(menu_item_on_screen(read_text_file(log), "mireva-update").is_null())
        << last_driver_line(read_text_file(log), "screen");
    ASSERT_TRUE(choose_menu_item(log_text(), "mireva-about")) << last_driver_line(read_text_file(log), "screen");
    const auto about = mireva::e2e::wait_for_mapped_window(probe, app, "About Mireva", 120s);
    ASSERT_TRUE(about) << app.errors();
    // The watcher reads the page after two painted frames: what it reports is on screen.
    ASSERT_TRUE(mireva::e2e::eventually(
        [&] { return page_shows(read_text_file(log), "about-page", "Downloading Mireva 0.1.3\u2026"); }, 120s))
        << last_driver_line(read_text_file(log), "about-page") << app.errors();
    EXPECT_FALSE(page_shows(read_text_file(log), "about-page", "Restart to Update"))
        << last_driver_line(read_text_file(log), "about-page");
    screenshot(about->id, "update-about-downloading");

    // The rest of the archive arrives; About follows the status to the restart.
    download_held->release();
    ASSERT_TRUE(log_holds(R"(update {"state":"ready","version":"0.1.3"} 0.1.2 enabled)", 120s))
        << read_text_file(log) << app.errors();
    ASSERT_TRUE(mireva::e2e::eventually(
        [&] {
            return page_shows(read_text_file(log), "about-page", "Mireva 0.1.3 is ready to install.") &&
                   page_shows(read_text_file(log), "about-page", "Restart to Update");
        },
        120s))
        << last_driver_line(read_text_file(log), "about-page");
    EXPECT_FALSE(page_shows(read_text_file(log), "about-page", "Downloading"))
        << last_driver_line(read_text_file(log), "about-page");
    screenshot(about->id, "update-about-ready");

    // The menu holds the update item with the ready label, directly below "About Mireva".
    ASSERT_TRUE(mireva::e2e::eventually(
        [&] {
            const nlohmann::json items = last_driver_line(read_text_file(log), "menu");
            for (std::size_t i = 0; items.is_array() && i + 1 < items.size(); ++i) {
                if (items[i]["id"] == "mireva-about") return items[i + 1]["id"] == "mireva-update";
            }
            return false;
        },
        120s))
        << last_driver_line(read_text_file(log), "menu");
    ASSERT_TRUE(open_menu_from_panel(log_text())) << last_driver_line(read_text_file(log), "screen") << app.errors();
    ASSERT_TRUE(mireva::e2e::eventually(
        [&] { return menu_item_on_screen(read_text_file(log), "mireva-update").is_object(); }, 30s))
        << last_driver_line(read_text_file(log), "screen");
    {
        const nlohmann::json items = last_driver_line(read_text_file(log), "menu");
        nlohmann::json update;
        for (const auto& item : items) {
            if (item["id"] == "mireva-update") update = item;
        }
        EXPECT_EQ(update["label"], "Restart to Update to Mireva 0.1.3") << items;
        EXPECT_EQ(update["enabled"], true) << items;
        const nlohmann::json about_item = menu_item_on_screen(read_text_file(log), "mireva-about");
        const nlohmann::json update_item = menu_item_on_screen(read_text_file(log), "mireva-update");
        const int below_about = about_item["y"].get<int>() + about_item["height"].get<int>();
        EXPECT_GE(update_item["y"].get<int>(), below_about) << last_driver_line(read_text_file(log), "screen");
        EXPECT_LE(update_item["y"].get<int>(), below_about + 2) << last_driver_line(read_text_file(log), "screen");
        EXPECT_EQ(update_item["sensitive"], true);
    }
    // The pointer rests on the item, as a person's would before choosing it (and the settings button's tooltip
    // goes).
    {
        const nlohmann::json update_item = menu_item_on_screen(read_text_file(log), "mireva-update");
        ASSERT_EQ(mireva::e2e::run_program({"xdotool", "mousemove", "--sync", std::to_string(middle_x(update_item)),
                                            std::to_string(middle_y(update_item))}),
                  0);
        ASSERT_TRUE(mireva::e2e::eventually(
            [&] { return menu_item_on_screen(read_text_file(log), "mireva-update")["selected"] == true; }, 30s))
            << last_driver_line(read_text_file(log), "screen");
    }
    screenshot(0, "update-menu-ready");
    ASSERT_EQ(mireva::e2e::run_program({"xdotool", "key", "Escape"}), 0);
    ASSERT_TRUE(mireva::e2e::eventually(
        [&] { return menu_item_on_screen(read_text_file(log), "mireva-about").is_null(); }, 30s))
        << last_driver_line(read_text_file(log), "screen");

    // The mini-app opens with the update ready: its window shows the restart toast.
    app.end_pause();
    ASSERT_TRUE(log_holds("answer 2 ", 120s)) << read_text_file(log) << app.errors();
    {
        const std::vector<nlohmann::json> answers = mireva::e2e::step_answers(read_text_file(log));
        ASSERT_EQ(answers.size(), 3u) << read_text_file(log);
        ASSERT_EQ(answers[2], (nlohmann::json{{"ok", true}, {"value", nullptr}})) << read_text_file(log);
    }
    const auto board = mireva::e2e::wait_for_mapped_window(probe, app, "Board \u2014 Mireva", 120s);
    ASSERT_TRUE(board) << app.errors();
    std::optional<mireva::e2e::Box> button;
    ASSERT_TRUE(
        mireva::e2e::eventually([&] { return (button = accessory(read_text_file(log), "restart")).has_value(); }, 120s))
        << read_text_file(log);
    // Mapped is not painted: the board's dark page shows below the title bar once the launch presentation has drawn
    // it into view, and the button's own green once the toast is on screen.
    std::optional<std::uint32_t> page_colour;
    EXPECT_TRUE(mireva::e2e::eventually(
        [&] {
            page_colour = probe.pixel(board->id, board->width / 2, board->height - 60);
            return page_colour == std::optional<std::uint32_t>(0x12151B);
        },
        60s))
        << "the board's page was not painted: " << (page_colour ? std::to_string(*page_colour) : "unreadable");
    // The button's place is read again on each look: the first report can come from a layout made before the
    // window took its planned size, and the click below goes where the button was last seen.
    int left_x = 0;
    int button_y = 0;
    std::optional<std::uint32_t> colour;
    EXPECT_TRUE(mireva::e2e::eventually(
        [&] {
            button = accessory(read_text_file(log), "restart");
            if (!button) return false;
            left_x = button->x + 4;
            button_y = button->y + button->height / 2;
            return (colour = probe.pixel(board->id, left_x, button_y)) == std::optional<std::uint32_t>(0x00F09E);
        },
        30s))
        << "the toast's button is not painted at " << left_x << "," << button_y << ": "
        << (colour ? std::to_string(*colour) : std::string("unreadable")) << " (window " << board->width << "x"
        << board->height << ")\n"
        << read_text_file(log);
    ASSERT_TRUE(button);
    screenshot(board->id, "update-hosted-window-toast");

    // A person clicks the toast's button: the install starts, this copy quits once the folder is swapped and the
    // relaunched one is the new release.
    ASSERT_EQ(mireva::e2e::run_program({"xdotool", "mousemove", "--window", std::to_string(board->id),
                                        std::to_string(button->x + button->width / 2), std::to_string(button_y),
                                        "click", "1"}),
              0);
    EXPECT_TRUE(app.ends_with(0, 120s)) << read_text_file(log);
    ASSERT_TRUE(log_holds(R"(update {"state":"idle","version":null} 0.1.3 enabled)", 120s))
        << read_text_file(log) << relaunch_report(installed / "bin" / "mireva-desktop");
    EXPECT_NE(app_version(installed).find("\"0.1.3\""), std::string::npos);
    EXPECT_FALSE(processes_running(installed / "bin" / "mireva-desktop").empty());
    EXPECT_EQ(feed.requests_to(kArchivePath).size(), 1u);
}

}  // namespace
