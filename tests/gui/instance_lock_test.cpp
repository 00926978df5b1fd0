// This user's instance lock between real processes: a start waits while another copy holds it, for at most the
// patience; the lock is taken at once when free and only once per process; its file is never a link or another's
// file, and the descriptor is not handed to programs this process runs; where the file lives.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/instance_lock.hpp"

namespace mireva::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Folder {
    fs::path path;
    Folder() {
        char pattern[] = "/tmp/mireva-instance-lock-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Another process holding the lock, as a copy that is still ending does, until it is ended.
class OtherCopy {
public:
    explicit OtherCopy(const fs::path& file) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(end_), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(end_[1]);
            const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const char held = descriptor >= 0 && ::flock(descriptor, LOCK_EX) == 0 ? 1 : 0;
            if (::write(ready[1], &held, 1) != 1) ::_exit(1);
            char byte = 0;
            while (::read(end_[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(end_[0]);
        char held = 0;
        holds_ = ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~OtherCopy() { end(); }
    OtherCopy(const OtherCopy&) = delete;
    OtherCopy& operator=(const OtherCopy&) = delete;

    bool holds() const { return holds_; }
    void end() {
        if (pid_ <= 0) return;
        ::close(end_[1]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    int end_[2] = {-1, -1};
    pid_t pid_ = 0;
    bool holds_ = false;
};

// Whether another process could take the lock now (it lets go of it again at once).
bool another_process_could_take(const fs::path& file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int descriptor = ::open(file.c_str(), O_RDWR);
        ::_exit(descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::future<InstanceLock> take(const std::optional<fs::path>& file, std::chrono::milliseconds patience) {
    return std::async(std::launch::async, [file, patience] { return hold_instance_lock(file, patience); });
}

// A lock file in a folder of its own: the process keeps every lock it took until it ends.
class InstanceLockTest : public ::testing::Test {
protected:
    Folder folder;
    const fs::path file = folder.path / "app.lock";
};

// The same file, held from the start by another process: a copy that is still ending.
class HeldInstanceLock : public InstanceLockTest {
protected:
    void SetUp() override { ASSERT_TRUE(other.holds()); }
    OtherCopy other{file};
};

TEST_F(HeldInstanceLock, AStartWaitsUntilTheCopyHoldingItHasEnded) {
    auto waiting = take(file, 60s);
    EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout) << "it began beside the copy holding the lock";
    other.end();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), InstanceLock::held);
    EXPECT_FALSE(another_process_could_take(file)) << "this process does not hold the lock";
}

TEST_F(HeldInstanceLock, ACopyThatDoesNotEndIsWaitedForOnlyAsLongAsThePatienceAndTheLockIsTakenOnceItEnds) {
    auto waiting = take(file, 200ms);
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), InstanceLock::waited_out);
    // Once the other copy has ended this one holds the lock, so a copy started after it waits for it in turn.
    other.end();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (another_process_could_take(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(another_process_could_take(file)) << "the lock was not taken after the other copy ended";
}

TEST_F(InstanceLockTest, AFreeLockIsTakenAtOnceOncePerProcessAndNotHandedToProgramsItRuns) {
    for (int take_number = 1; take_number <= 2; ++take_number) {
        SCOPED_TRACE(take_number);
        // A wait would last the whole minute; taken again, this process does not wait for itself.
        auto taking = take(file, 60s);
        ASSERT_EQ(taking.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(taking.get(), InstanceLock::held);
    }
    EXPECT_FALSE(another_process_could_take(file));
    struct stat status {};
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A program this process runs (the relaunch script, a web process) holds nothing of it.
    FILE* shell = ::popen("for f in /proc/$$/fd/*; do readlink \"$f\"; done", "r");
    ASSERT_NE(shell, nullptr);
    std::string open_files;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, shell) != nullptr) open_files += buffer;
    ASSERT_EQ(::pclose(shell), 0);
    EXPECT_NE(open_files.find("pipe:"), std::string::npos) << "the listing read nothing: " << open_files;
    EXPECT_EQ(open_files.find(file.string()), std::string::npos) << open_files;
}

TEST_F(InstanceLockTest, AFileThatIsNotTheUsersOwnPlainFileIsNeverLocked) {
    struct Case {
        std::string name;
        std::optional<fs::path> file;
    };
    // A link is not followed, even to where nothing is yet.
    const fs::path elsewhere = folder.path / "elsewhere.lock";
    fs::create_symlink(elsewhere, folder.path / "link.lock");
    fs::create_directory(folder.path / "folder.lock");
    std::vector<Case> cases = {
        {"a link", folder.path / "link.lock"},
        {"a folder", folder.path / "folder.lock"},
        {"no place for it", std::nullopt},
    };
    if (::geteuid() == 0) {
        // Only a superuser can give a file away.
        const fs::path foreign = folder.path / "foreign.lock";
        std::ofstream{foreign};
        EXPECT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({"another user's file", foreign});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto taking = take(c.file, 60s);
        ASSERT_EQ(taking.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(taking.get(), InstanceLock::unavailable);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << "the link was followed";
}

TEST_F(InstanceLockTest, TheFileIsInTheUsersRunTimeFolderElseInTheCacheFolder) {
    const fs::path cache = folder.path / "cache" / "com.example.app";
    struct Case {
        std::string name;
        std::optional<std::string> runtime;
        std::optional<fs::path> cache;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"the run-time folder", folder.path.string(), cache, folder.path / "com.example.app.lock"},
        {"no run-time folder", std::nullopt, cache, cache / "instance.lock"},
        {"a relative run-time folder", std::string("relative/run"), cache, cache / "instance.lock"},
        {"a run-time folder that does not exist", (folder.path / "gone").string(), cache, cache / "instance.lock"},
        {"neither folder", std::nullopt, std::nullopt, std::nullopt},
    };
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> saved = given != nullptr ? std::optional<std::string>(given) : std::nullopt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime)
            ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(instance_lock_file("com.example.app", c.cache), c.expected);
    }
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace mireva::host
