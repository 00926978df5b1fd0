// Self-update end to end: the real application, packaged by scripts/package.sh into a private home's
// ~/.local/opt and signed with a key made for the test, checks the local HTTPS update feed, downloads and
// verifies the newer release, swaps its folder and relaunches as the new version. A tampered release is
// refused and changes nothing; a copy run from the build tree never enables updates.
//
// The update host carries no port in its URLs, so the feed listens on 443 (the tests share that port and
// take a resource lock for it).

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/app_process.hpp"
#include "support/wait_until.hpp"
#include "testservice/test_service.hpp"
#include "updater/code_signature.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mireva::e2e::ChildProcess;
using mireva::e2e::Environment;
using mireva::e2e::PrivateHome;
using mireva::e2e::read_text_file;
using mireva::testservice::HttpsServer;
using mireva::testservice::Reply;

namespace {

constexpr const char* kManifestPath = "/apps/desktop/linux-x86_64/latest.json";
constexpr const char* kArchivePath = "/apps/desktop/linux-x86_64/0.1.3/mireva-desktop.app.tar.gz";

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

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

class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work);
        const auto keys = mireva::make_signing_key();
        write_file(work / "release.pem", keys.private_pem);
        write_file(work / "release.pub", keys.public_pem);
        package(work / "release.pem", work / "old", "0.1.2");
        package(work / "release.pem", work / "new", "0.1.3");
        fs::create_directories(opt);
        fs::rename(work / "old" / "mireva-desktop", installed);
        feed.route("GET", kManifestPath,
                   [this](const auto&) { return Reply::json(200, read_text_file(work / "new" / "latest.json")); });
        feed.route("GET", kArchivePath, [this](const auto&) {
            return Reply::text(200, read_text_file(work / "new" / "mireva-desktop.app.tar.gz"), "application/gzip");
        });
    }

    void TearDown() override {
        for (pid_t pid : processes_running(installed / "bin" / "mireva-desktop")) ::kill(pid, SIGTERM);
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }

    // Every launch of the test build reads these (a relaunched copy gets no arguments).
    Environment environment(bool install, const std::string& more = {}) const {
        Environment env = home.environment();
        env["MIREVA_DESKTOP_API_URL"] = service.base_url("api.test");
        std::string arguments = "--test-ca=" + service.ca_file() + "\n--test-port=" + std::to_string(service.port()) +
                                "\n--test-host=updates.test:443\n--test-update-host=updates.test\n--test-update-key=" +
                                (work / "release.pub").string() +
                                "\n--test-update-first-check-ms=300\n--watch-update\n" +
                                "--test-output=" + log.string() + "\n";
        if (install) arguments += "--test-install-when-ready\n";
        arguments += more;
        env["MIREVA_E2E_ARGUMENTS"] = arguments;
        return env;
    }

    bool log_holds(const std::string& text, std::chrono::seconds limit) const {
        return mireva::test::wait_until([&] { return read_text_file(log).find(text) != std::string::npos; }, limit,
                                        50ms);
    }

    PrivateHome home;
    fs::path work = home.root / "update-work";
    fs::path opt = home.root / "home" / ".local" / "opt";
    fs::path installed = opt / "mireva-desktop";
    fs::path log = home.root / "app.log";
    // One CA for both: the feed's certificate names the update host and the service's names.
    HttpsServer feed{
        HttpsServer::Options{{"updates.test", "api.test", "api2.test", "storage.test", "localhost"}, 443, nullptr}};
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
    EXPECT_EQ(app.wait(60s).value_or(-1), 0) << read_text_file(log);
    ASSERT_TRUE(log_holds(R"(update {"state":"idle","version":null} 0.1.3 enabled)", 60s))
        << read_text_file(log) << relaunch_report(installed / "bin" / "mireva-desktop");
    EXPECT_NE(app_version(installed).find("\"0.1.3\""), std::string::npos);
    EXPECT_FALSE(processes_running(installed / "bin" / "mireva-desktop").empty());
    // No copy of the old folder and no staging folder is left behind.
    for (const auto& entry : fs::directory_iterator(opt)) EXPECT_EQ(entry.path(), installed);
    const fs::path updates = home.root / "cache" / "com.halvoranlabs.mireva.desktop" / "updates";
    EXPECT_TRUE(fs::is_empty(updates));
    // The relaunched copy checked too and found nothing newer: no second download.
    ASSERT_TRUE(mireva::test::wait_until([&] { return feed.requests_to(kManifestPath).size() >= 2; }, 30s));
    EXPECT_EQ(feed.requests_to(kArchivePath).size(), 1u);
}

TEST_F(UpdateEndToEnd, AFailureAfterTheSwapRestoresTheInstalledCopyWhichStillStarts) {
    const std::string before = app_version(installed);
    ChildProcess app(installed / "bin" / "mireva-desktop", {}, environment(true, "--test-fail-after-swap\n"),
                     home.root / "logs", "undone");
    ASSERT_TRUE(log_holds(R"(update {"state":"ready","version":"0.1.3"} 0.1.2 enabled)", 60s))
        << read_text_file(log) << app.errors();
    ASSERT_TRUE(log_holds("install started", 10s)) << read_text_file(log);
    // The folder was exchanged, its check failed and the exchange was undone: this copy stays and says so.
    ASSERT_TRUE(mireva::e2e::wait_for_log_line(app, "Update install failed: Could not install the update.", 60s))
        << read_text_file(log) << app.errors();
    ASSERT_TRUE(log_holds(R"(update {"state":"failed","version":null} 0.1.2 enabled)", 10s)) << read_text_file(log);
    EXPECT_EQ(app_version(installed), before);
    for (const auto& entry : fs::directory_iterator(opt)) EXPECT_EQ(entry.path(), installed) << "a copy was left";
    EXPECT_TRUE(fs::is_empty(home.root / "cache" / "com.halvoranlabs.mireva.desktop" / "updates"));
    EXPECT_TRUE(app.running()) << "the copy quit although the install was undone";
    app.signal(SIGTERM);
    ASSERT_TRUE(app.wait(30s).has_value());

    // The restored folder starts as 0.1.2 and enables updates again.
    fs::remove(log);
    ChildProcess again(installed / "bin" / "mireva-desktop", {}, environment(false), home.root / "logs", "restored");
    ASSERT_TRUE(log_holds("} 0.1.2 enabled", 60s)) << read_text_file(log) << again.errors();
    again.signal(SIGTERM);
    EXPECT_TRUE(again.wait(30s).has_value());
}

TEST_F(UpdateEndToEnd, ATamperedReleaseIsRefusedAndTheInstalledCopyStays) {
    // The archive of 0.1.3 with one byte of its executable changed after signing.
    const fs::path tampered = work / "tampered";
    fs::create_directories(tampered);
    ASSERT_EQ(std::system(("tar -C '" + tampered.string() + "' -xzf '" +
                           (work / "new" / "mireva-desktop.app.tar.gz").string() + "' && printf x >> '" +
                           (tampered / "mireva-desktop" / "bin" / "mireva-desktop").string() + "' && tar -C '" +
                           tampered.string() + "' -czf '" + (work / "new" / "mireva-desktop.app.tar.gz").string() +
                           "' mireva-desktop")
                              .c_str()),
              0);
    const std::string before = app_version(installed);
    ChildProcess app(installed / "bin" / "mireva-desktop", {}, environment(true), home.root / "logs", "tampered");
    ASSERT_TRUE(log_holds(R"(update {"state":"downloading","version":"0.1.3"} 0.1.2 enabled)", 60s))
        << read_text_file(log);
    ASSERT_TRUE(mireva::e2e::wait_for_log_line(
        app, "Update check failed: The update is not signed and notarized by Mireva (code 4).", 60s))
        << app.errors();
    ASSERT_TRUE(log_holds(R"(update {"state":"idle","version":null} 0.1.2 enabled)", 10s));
    EXPECT_EQ(read_text_file(log).find("install started"), std::string::npos);
    EXPECT_EQ(app_version(installed), before);
    EXPECT_TRUE(fs::is_empty(home.root / "cache" / "com.halvoranlabs.mireva.desktop" / "updates"));
    app.signal(SIGTERM);
    EXPECT_TRUE(app.wait(30s).has_value());
}

TEST_F(UpdateEndToEnd, TheBuildTreeCopyNeverEnablesUpdates) {
    ChildProcess app(MIREVA_DESKTOP_E2E_BINARY, {}, environment(true), home.root / "logs", "build-tree");
    ASSERT_TRUE(mireva::e2e::wait_for_log_line(app, "Updates are not available for this copy of Mireva", 60s))
        << app.errors();
    EXPECT_EQ(read_text_file(log).find(" enabled"), std::string::npos);
    EXPECT_TRUE(feed.requests_to(kManifestPath).empty());
    app.signal(SIGTERM);
    EXPECT_TRUE(app.wait(30s).has_value());
}

}  // namespace
