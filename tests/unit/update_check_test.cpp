// One update check end to end inside the process: the real HTTP client against the local HTTPS update feed,
// the staging folder, unpacking and verification, and the statuses a manual and an automatic check end in.
// The update host carries no port: the client sends the feed's port 443 to the feed's own.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_files.hpp"

#include "shell_fixture.hpp"
#include "support/block_on.hpp"
#include "support/test_network.hpp"
#include "testservice/https_server.hpp"
#include "updater/code_signature.hpp"
#include "updater/update_worker.hpp"
#include "updater/updater_state.hpp"

namespace fs = std::filesystem;
using mireva::testservice::HttpsServer;
using mireva::testservice::Reply;
using State = mireva::UpdateStatus::State;

namespace {

constexpr const char* kManifestPath = "/apps/desktop/linux-x86_64/latest.json";

std::string archive_path(const std::string& version) {
    return "/apps/desktop/linux-x86_64/" + version + "/mireva-desktop.app.tar.gz";
}
const std::string kArchivePath = archive_path("0.1.3");

using mireva::test::read_test_file;
using mireva::test::write_test_file;

std::string manifest(const std::string& version) {
    return R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":"https://updates.test)" +
           archive_path(version) + R"("}}})";
}

class UpdateCheck : public mireva::test::ShellFixture {
protected:
    void SetUp() override {
        // The installed copy (0.1.2) and its updates folder, as the worker's install context names them.
        const fs::path installed = signed_folder(root / "opt", "0.1.2", release);
        mireva::InstallContext context{installed, root / "cache" / "updates", "0.1.2"};
        fs::create_directories(context.updates);
        app.updater = std::make_shared<mireva::UpdaterState>();
        app.updater->settings.host = "updates.test";
        app.updater->settings.trusted_keys = {release.public_pem};
        app.updater->context = context;
        app.updater->updates_enabled = true;
        app.test_network = mireva::test::test_network_for_port_443(server);
        good_archive = archive_of(signed_folder(root / "good", "0.1.3", release));
    }

    fs::path signed_folder(const fs::path& parent, const std::string& version, const mireva::SigningKeyPair& key) {
        const fs::path folder = parent / "mireva-desktop";
        fs::create_directories(folder / "bin");
        write_test_file(folder / "bin" / "mireva-desktop", "#!/bin/sh\necho " + version + "\n", true);
        write_test_file(folder / "app.json",
                        R"({"identifier":"com.halvoranlabs.mireva.desktop","version":")" + version + "\"}");
        auto signed_ok =
            mireva::sign_application_folder(folder, key.private_pem, "com.halvoranlabs.mireva.desktop", version);
        EXPECT_TRUE(signed_ok.ok()) << signed_ok.error();
        return folder;
    }

    std::string archive_of(const fs::path& folder) {
        const fs::path archive = folder.parent_path() / "update.tar.gz";
        const std::string command =
            "tar -C '" + folder.parent_path().string() + "' -czf '" + archive.string() + "' mireva-desktop";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return read_test_file(archive);
    }

    void serve(const std::string& version, Reply archive) {
        server.route("GET", kManifestPath, [version](const auto&) { return Reply::json(200, manifest(version)); });
        server.route("GET", archive_path(version), [archive](const auto&) { return archive; });
    }

    mireva::UpdateStatus check(bool manual) {
        mireva::test::block_on(runtime, mireva::run_update_check(app, manual));
        return mireva::read_update_status(*app.updater);
    }

    bool staging_left() const { return !fs::is_empty(app.updater->context->updates); }

    HttpsServer server{HttpsServer::Options{{"updates.test"}, 0, nullptr}};
    mireva::SigningKeyPair release = mireva::make_signing_key();
    std::string good_archive;
};

TEST_F(UpdateCheck, ANewerSignedReleaseIsStagedAndReadyAndNoSecondCheckStartsWhileReady) {
    serve("0.1.3", Reply::text(200, good_archive, "application/gzip"));
    const auto status = check(false);
    ASSERT_EQ(status.state, State::ready);
    EXPECT_EQ(status.version, "0.1.3");
    ASSERT_TRUE(app.updater->prepared.has_value());
    EXPECT_EQ(read_test_file(app.updater->prepared->staged / "bin" / "mireva-desktop"), "#!/bin/sh\necho 0.1.3\n");
    EXPECT_EQ(app.updater->prepared->staged.parent_path().parent_path(), app.updater->prepared->staging);
    EXPECT_FALSE(fs::exists(app.updater->prepared->staging / "update.tar.gz"));
    ASSERT_EQ(server.requests_to(kArchivePath).size(), 1u);
    EXPECT_EQ(server.requests_to(kArchivePath)[0].header("Authorization"), nullptr);
    // A ready update is not checked again.
    check(true);
    EXPECT_EQ(server.requests_to(kManifestPath).size(), 1u);
    EXPECT_EQ(mireva::read_update_status(*app.updater).state, State::ready);
}

TEST_F(UpdateCheck, NothingNewerIsUpToDateOrIdleWithoutAnyDownload) {
    for (const char* offered : {"0.1.2", "0.1.1", "0.1"}) {
        serve(offered, Reply::text(200, good_archive, "application/gzip"));
        EXPECT_EQ(check(true).state, std::string(offered) == "0.1" ? State::failed : State::up_to_date) << offered;
        EXPECT_EQ(check(false).state, State::idle) << offered;
    }
    for (const char* offered : {"0.1.2", "0.1.1"}) EXPECT_TRUE(server.requests_to(archive_path(offered)).empty());
    EXPECT_FALSE(staging_left());
}

TEST_F(UpdateCheck, FailuresEndFailedWhenManualIdleWhenAutomaticAndLeaveNoStaging) {
    const fs::path tampered = signed_folder(root / "tampered", "0.1.3", release);
    write_test_file(tampered / "bin" / "mireva-desktop", "#!/bin/sh\necho evil\n", true);
    const mireva::SigningKeyPair foreign = mireva::make_signing_key();
    struct Case {
        const char* name;
        std::string version;
        Reply archive;
        const char* text;  // the check's failure, which no log line may carry
    } cases[] = {
        {"tampered", "0.1.3", Reply::text(200, archive_of(tampered), "application/gzip"),
         "The update is not signed and notarized by Mireva (code 4)."},
        {"foreign key", "0.1.3",
         Reply::text(200, archive_of(signed_folder(root / "foreign", "0.1.3", foreign)), "application/gzip"),
         "The update is not signed and notarized by Mireva (code 5)."},
        // The archive holds 0.1.3 where the manifest promised 0.1.4.
        {"other version than offered", "0.1.4", Reply::text(200, good_archive, "application/gzip"),
         "The update is not a newer Mireva release."},
        {"not gzip", "0.1.3", Reply::text(200, "not an archive", "application/gzip"), "The update archive is invalid."},
        {"archive missing", "0.1.3", Reply::empty(404), "Could not download the update."},
        {"cut short", "0.1.3", Reply::cut_short(good_archive.substr(0, 100), good_archive.size()),
         "Could not download the update."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.version, c.archive);
        EXPECT_EQ(check(true).state, State::failed);
        // The status is all that tells of a failure: its text is neither shown nor logged.
        for (const auto& line : mireva::test::native_log_lines())
            EXPECT_EQ(line.text.find(c.text), std::string::npos) << line.text;
        EXPECT_FALSE(app.updater->prepared.has_value());
        EXPECT_FALSE(staging_left());
        EXPECT_EQ(check(false).state, State::idle);
        EXPECT_FALSE(staging_left());
    }
    auto refused = mireva::install_update(app);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "There is no update ready to install.");
}

// The update is in place once the folders are exchanged: when the relaunch script cannot start, the desktop
// restarts the new copy, and when that fails too, the restart is offered again, with nothing left to copy.
TEST_F(UpdateCheck, AnInstalledUpdateWhoseRelaunchFailsRestartsThroughTheDesktopOrIsOfferedAgain) {
    serve("0.1.3", Reply::text(200, good_archive, "application/gzip"));
    ASSERT_EQ(check(true).state, State::ready);
    const fs::path installed = app.updater->context->bundle;
    const fs::path executable = installed / "bin" / "mireva-desktop";
    const fs::path staging = app.updater->prepared->staging;
    app.updater->settings.relaunch_shell = root / "no-such-shell";
    host.fail_restart = true;

    ASSERT_TRUE(mireva::install_update(app).ok());
    ASSERT_TRUE(eventually([&] { return host.restarts.size() == 1; })) << "the desktop was not asked to restart";
    EXPECT_EQ(host.restarts[0], executable);
    EXPECT_EQ(read_test_file(executable), "#!/bin/sh\necho 0.1.3\n") << "the new version is in place";
    EXPECT_FALSE(fs::exists(staging));
    ASSERT_TRUE(eventually([&] { return mireva::read_update_status(*app.updater).state == State::ready; }));
    EXPECT_EQ(mireva::read_update_status(*app.updater).version, "0.1.3");
    EXPECT_FALSE(host.quit_requested);
    ASSERT_TRUE(app.updater->prepared.has_value());
    EXPECT_TRUE(app.updater->prepared->installed);
    // While the restart is offered no check starts (the update is ready).
    check(true);
    EXPECT_EQ(server.requests_to(kManifestPath).size(), 1u);

    // The offer taken: only the restart is left, and this time the desktop starts the new copy.
    const auto copied_before = fs::last_write_time(executable);
    host.fail_restart = false;
    ASSERT_TRUE(mireva::install_update(app).ok());
    EXPECT_EQ(mireva::read_update_status(*app.updater).state, State::installing);
    ASSERT_TRUE(eventually([&] { return host.quit_requested; }));
    ASSERT_EQ(host.restarts.size(), 2u);
    EXPECT_EQ(host.restarts[1], executable);
    EXPECT_EQ(fs::last_write_time(executable), copied_before) << "nothing was copied again";
    EXPECT_FALSE(app.updater->prepared.has_value());
    for (const auto& entry : fs::directory_iterator(installed.parent_path()))
        EXPECT_EQ(entry.path(), installed) << "a copy was left beside the installed folder";
    for (const auto& line : mireva::test::native_log_lines())
        EXPECT_EQ(line.text.find(installed.string()), std::string::npos) << "the install path was logged";
}

}  // namespace

// The automatic checks go on after the first one: each starts its interval after the previous one ended, so a
// check neither follows another at once nor is the last.
TEST_F(UpdateCheck, AutomaticChecksRepeatAnIntervalAfterThePreviousOneEnded) {
    constexpr auto kInterval = std::chrono::milliseconds(700);
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> asked;
    server.route("GET", kManifestPath, [&](const auto&) {
        std::lock_guard lock(mutex);
        asked.push_back(std::chrono::steady_clock::now());
        return Reply::json(200, manifest("0.1.2"));
    });
    const auto asks = [&] {
        std::lock_guard lock(mutex);
        return asked.size();
    };
    app.updater->settings.first_check = std::chrono::milliseconds(0);
    app.updater->settings.interval = kInterval;
    runtime.spawn(mireva::run_update_checks(app, app.updater));
    ASSERT_TRUE(eventually([&] { return asks() >= 3; }, std::chrono::seconds(30))) << asks() << " checks";
    // Nothing newer: each check ends idle, and the next one waits its interval.
    ASSERT_TRUE(eventually([&] { return mireva::read_update_status(*app.updater).state == State::idle; }));
    app.updater->updates_enabled = false;  // a check that comes now does nothing
    std::lock_guard lock(mutex);
    for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_GE(asked[i] - asked[i - 1], kInterval) << "check " << i;
    EXPECT_TRUE(fs::is_empty(app.updater->context->updates));
}
