// The update install against lost power and killed processes: every file and folder of the new copy reaches
// the disk before the exchange and the exchange before the old copy goes; the copy's three ways to move
// bytes; and a copy of this program killed at each step of an install, after which the installed path must
// hold a whole, signed copy, the old or the new.
//
// This program stands in front of the C library's fsync and renameat2 (the install calls them from here):
// each call is journalled with the path its descriptor names, and a copy started to be killed ends itself
// with SIGKILL before its n-th call.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_files.hpp"

#include "updater/code_signature.hpp"
#include "updater/update_install.hpp"
#include "updater/update_verify.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Journal {
    std::mutex mutex;
    bool recording = false;
    std::vector<std::string> entries;  // "sync <path>" and "exchange <from> <to>", in order
    long calls = 0;
    long kill_at = 0;  // 0: never
};

Journal& journal() {
    static Journal instance;
    return instance;
}

std::string descriptor_path(int fd) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
}

void step(const std::string& what) {
    Journal& j = journal();
    std::lock_guard lock(j.mutex);
    if (j.kill_at > 0 && ++j.calls == j.kill_at) ::raise(SIGKILL);
    if (j.recording) j.entries.push_back(what);
}

}  // namespace

extern "C" int fsync(int fd) {
    step("sync " + descriptor_path(fd));
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept {
    step(std::string("exchange ") + from + " " + to);
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

namespace {

constexpr const char* kIdentifier = "com.halvoranlabs.mireva.desktop";

using mireva::test::read_test_file;
using mireva::test::write_test_file;

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// An application folder of the installed shape, nested folders, a link and a file larger than one read.
fs::path make_release(const fs::path& parent, const std::string& version, const std::string& private_pem) {
    const fs::path folder = parent / "mireva-desktop";
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "share" / "icons");
    write_test_file(folder / "bin" / "mireva-desktop", "#!/bin/sh\necho " + version + "\n", true);
    write_test_file(folder / "app.json",
                    R"({"identifier":"com.halvoranlabs.mireva.desktop","version":")" + version + "\"}");
    write_test_file(folder / "share" / "icons" / "icon.png", random_bytes(200'003, 7));
    fs::create_symlink("icons/icon.png", folder / "share" / "icon.png");
    const auto signed_ok = mireva::sign_application_folder(folder, private_pem, kIdentifier, version);
    EXPECT_TRUE(signed_ok.ok()) << signed_ok.error();
    return folder;
}

// The check the application makes of the copy and of the installed path; `refuse` fails it at that path, so
// the install is undone after the exchange.
mireva::InstallRequest install_request(const fs::path& bundle, const fs::path& staged,
                                       const std::vector<std::string>& keys, const fs::path& refuse = {}) {
    mireva::InstallRequest request;
    request.bundle = bundle;
    request.staged = staged;
    request.update_host = "updates.test";
    request.verify = [keys, refuse](const fs::path& folder) -> mireva::Result<void> {
        if (!refuse.empty() && folder == refuse) return mireva::fail(std::string(mireva::kCouldNotInstall));
        if (auto layout = mireva::check_bundle_layout(folder); !layout) return layout.failure();
        if (auto verified = mireva::verify_update_bundle(folder, "0.1.3", "0.1.2", keys); !verified)
            return verified.failure();
        return mireva::success();
    };
    return request;
}

// The copy of this program that installs and is killed: --install-child BUNDLE STAGED KEY_FILE MODE N.
int install_child(char** argv) {
    const fs::path bundle = argv[2];
    const std::string mode = argv[5];
    journal().kill_at = std::stol(argv[6]);
    const auto request =
        install_request(bundle, argv[3], {read_test_file(argv[4])}, mode == "undone" ? bundle : fs::path());
    return mireva::install_staged_bundle(request).ok() ? 0 : 1;
}

class InstallDurability : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mireva-durability-XXXXXX";
        root = ::mkdtemp(pattern);
        opt = root / "opt";
        bundle = opt / "mireva-desktop";
        old_release = make_release(root / "old", "0.1.2", key.private_pem);
        staged = make_release(root / "staged", "0.1.3", key.private_pem);
        write_test_file(root / "release.pub", key.public_pem);
        install_old_release();
    }
    void TearDown() override { fs::remove_all(root); }

    // The installed folder is the old release again, and nothing else is beside it.
    void install_old_release() {
        fs::remove_all(opt);
        fs::create_directories(opt);
        fs::copy(old_release, bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    // The installed path's version when it holds a whole copy that its layout check and its signature pass;
    // the reason otherwise.
    std::string whole_signed_version() const {
        if (auto layout = mireva::check_bundle_layout(bundle); !layout) return "layout: " + layout.error();
        auto signature = mireva::verify_code_signature(bundle, {key.public_pem});
        return signature ? signature->version : "signature: " + signature.error();
    }

    std::vector<fs::path> beside_bundle() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(opt))
            if (entry.path() != bundle) found.push_back(entry.path());
        return found;
    }

    mireva::SigningKeyPair key = mireva::make_signing_key();
    fs::path root, old_release, staged;
    fs::path opt, bundle;  // the installed folder and the folder holding it
};

TEST_F(InstallDurability, EveryFileAndFolderOfTheNewCopyReachesTheDiskBeforeTheExchangeAndTheExchangeAfterIt) {
    {
        std::lock_guard lock(journal().mutex);
        journal().entries.clear();
        journal().recording = true;
    }
    const auto installed_ok = mireva::install_staged_bundle(install_request(bundle, staged, {key.public_pem}));
    std::vector<std::string> entries;
    {
        std::lock_guard lock(journal().mutex);
        journal().recording = false;
        entries = journal().entries;
    }
    ASSERT_TRUE(installed_ok.ok()) << installed_ok.error();
    std::string all;
    for (const auto& e : entries) all += "\n  " + e;

    std::size_t exchange = entries.size();
    fs::path sibling;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].rfind("exchange ", 0) == 0) {
            exchange = i;
            sibling = entries[i].substr(9, entries[i].find(' ', 9) - 9);
            break;
        }
    }
    ASSERT_LT(exchange, entries.size()) << all;
    EXPECT_EQ(sibling.parent_path(), opt);
    const auto synced_before = [&](const fs::path& path) {
        for (std::size_t i = 0; i < exchange; ++i)
            if (entries[i] == "sync " + path.string()) return true;
        return false;
    };
    // The new copy now sits at the installed path; before the exchange it sat at the sibling's.
    EXPECT_TRUE(synced_before(sibling)) << all;
    int checked = 0;
    for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink()) continue;  // a link's name is durable with its folder's
        const fs::path before = sibling / it->path().lexically_relative(bundle);
        EXPECT_TRUE(synced_before(before)) << before << all;
        ++checked;
    }
    EXPECT_GT(checked, 0);
    bool folder_synced_after = false;
    for (std::size_t i = exchange + 1; i < entries.size(); ++i)
        folder_synced_after = folder_synced_after || entries[i] == "sync " + opt.string();
    EXPECT_TRUE(folder_synced_after) << "the folder holding both names is synced after the exchange" << all;
    EXPECT_EQ(read_test_file(bundle / "app.json"), read_test_file(staged / "app.json"));
}

TEST_F(InstallDurability, CopiesByCloneKernelRangeOrBytesAndFallsBackWhereAWayIsRefused) {
    using mireva::FileCopy;
    struct Case {
        const char* name;
        FileCopy first;
        bool append;  // an output opened for appending refuses a clone and copy_file_range alike (EBADF)
        std::set<FileCopy> allowed;
    } cases[] = {
        {"bytes by hand", FileCopy::bytes, false, {FileCopy::bytes}},
        {"kernel range first", FileCopy::kernel_range, false, {FileCopy::kernel_range, FileCopy::bytes}},
        {"clone first", FileCopy::clone, false, {FileCopy::clone, FileCopy::kernel_range, FileCopy::bytes}},
        {"clone and range refused", FileCopy::clone, true, {FileCopy::bytes}},
        {"range refused", FileCopy::kernel_range, true, {FileCopy::bytes}},
    };
    const std::size_t sizes[] = {0, 1, 65'536, 300'001};
    for (const Case& c : cases) {
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            const fs::path from = root / "from.bin";
            const fs::path to = root / "to.bin";
            fs::remove(to);
            const std::string data = random_bytes(size, static_cast<unsigned>(size));
            write_test_file(from, data);
            const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
            const int out =
                ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | (c.append ? O_APPEND : 0), 0644);
            ASSERT_GE(in, 0);
            ASSERT_GE(out, 0);
            const auto used = mireva::copy_file_contents(in, out, c.first);
            ::close(in);
            ::close(out);
            ASSERT_TRUE(used.has_value()) << std::strerror(errno);
            EXPECT_TRUE(c.allowed.contains(*used)) << static_cast<int>(*used);
            EXPECT_EQ(read_test_file(to), data);
        }
    }
}

TEST_F(InstallDurability, ACopyKilledAtEveryStepLeavesAWholeSignedCopyAtTheInstalledPath) {
    struct Mode {
        const char* name;
        int exit_status;  // when the child ran to its end
        const char* version_at_end;
    } modes[] = {
        {"installs", 0, "0.1.3"}, {"undone", 1, "0.1.2"},  // the installed path fails its check after the exchange
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        std::set<std::string> seen_after_kill;
        bool finished = false;
        for (long kill_at = 1; kill_at < 200 && !finished; ++kill_at) {
            SCOPED_TRACE("killed before call " + std::to_string(kill_at));
            install_old_release();
            const std::string n = std::to_string(kill_at);
            const std::string key_file = (root / "release.pub").string();
            const char* argv[] = {"/proc/self/exe", "--install-child", bundle.c_str(), staged.c_str(),
                                  key_file.c_str(), mode.name,         n.c_str(),      nullptr};
            pid_t child = 0;
            ASSERT_EQ(
                ::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const std::string version = whole_signed_version();
            if (WIFSIGNALED(status)) {
                ASSERT_EQ(WTERMSIG(status), SIGKILL);
                // Old or new, never a part of either.
                EXPECT_TRUE(version == "0.1.2" || version == "0.1.3") << version;
                seen_after_kill.insert(version);
                continue;
            }
            finished = true;
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), mode.exit_status);
            EXPECT_EQ(version, mode.version_at_end);
            EXPECT_TRUE(beside_bundle().empty()) << "a copy was left beside the installed folder";
        }
        EXPECT_TRUE(finished);
        // The kills fell before the exchange (the old copy stays) and after it (the new one is in place).
        EXPECT_EQ(seen_after_kill, (std::set<std::string>{"0.1.2", "0.1.3"}));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--install-child") return install_child(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
