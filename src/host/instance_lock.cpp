#include "host/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/log_bridge.hpp"

namespace mireva::host {
namespace {

constexpr const char* kNoWait = "Could not wait for the previous copy of Mireva to end; starting now";
constexpr const char* kStartingBeside = "The previous copy of Mireva is still running; starting beside it";

std::mutex held_mutex;
std::set<std::filesystem::path> held_files;  // opened by this process, under held_mutex

// The lock's file, opened for the rest of the process's life: never through a link, only this user's own plain
// file (one planted by someone else is never locked), and closed on exec.
int open_lock_file(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (descriptor < 0) return -1;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// A blocking take of the lock has no time limit, so it runs on a thread of its own that the start waits for at
// most the patience. The thread goes on after that: this copy then takes the lock when the other lets go of it.
struct Taking {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> taken;
};

}  // namespace

std::optional<std::filesystem::path> instance_lock_file(const std::string& application_id,
                                                        const std::optional<std::filesystem::path>& cache_dir) {
    std::error_code ignored;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && std::filesystem::is_directory(runtime, ignored)) {
        return std::filesystem::path(runtime) / (application_id + ".lock");
    }
    if (cache_dir) return *cache_dir / "instance.lock";
    return std::nullopt;
}

InstanceLock hold_instance_lock(const std::optional<std::filesystem::path>& file, std::chrono::milliseconds patience) {
    int descriptor = -1;
    {
        std::lock_guard held(held_mutex);
        if (file && held_files.contains(*file)) return InstanceLock::held;
        if (file) descriptor = open_lock_file(*file);
        if (descriptor < 0) {
            log_to_native(1, kNoWait);
            return InstanceLock::unavailable;
        }
        held_files.insert(*file);
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return InstanceLock::held;
    if (errno != EWOULDBLOCK) {
        log_to_native(1, kNoWait);
        return InstanceLock::unavailable;
    }
    // Another copy holds it. A running one would have kept the bus name and taken this launch over: this one is
    // ending.
    auto taking = std::make_shared<Taking>();
    std::thread([descriptor, taking] {
        int result = 0;
        while ((result = ::flock(descriptor, LOCK_EX)) != 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(taking->mutex);
            taking->taken = result == 0;
        }
        taking->done.notify_all();
    }).detach();
    std::unique_lock lock(taking->mutex);
    taking->done.wait_for(lock, patience, [&] { return taking->taken.has_value(); });
    if (taking->taken == true) return InstanceLock::held;
    log_to_native(1, taking->taken ? kNoWait : kStartingBeside);
    return taking->taken ? InstanceLock::unavailable : InstanceLock::waited_out;
}

}  // namespace mireva::host
