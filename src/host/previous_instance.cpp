/*
 * Lets a copy started by an earlier instance wait for that process to end. The starter puts
 * restarted_from_value() in the new copy's environment; wait_for_previous_instance reads and
 * removes that variable, opens a process descriptor for the id and polls it until it is readable
 * or the patience runs out.
 */
#include "host/previous_instance.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "platform/log_bridge.hpp"

namespace mireva::host {
namespace {

std::optional<pid_t> previous_instance_id() {
    const char* value = std::getenv(kRestartedFromVariable);
    if (value == nullptr) return std::nullopt;
    // Copied before unsetenv removes the entry the pointer was read from.
    const std::string text = value;
    ::unsetenv(kRestartedFromVariable);
    pid_t pid = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The whole text must parse: "4321x" stops short of the end; 0, 1 and this process's own id
    // are refused.
    if (read.ec != std::errc() || read.ptr != text.data() + text.size() || pid <= 1 || pid == ::getpid())
        return std::nullopt;
    return pid;
}

}  // namespace

std::string restarted_from_value() { return std::to_string(::getpid()); }

void wait_for_previous_instance(std::chrono::milliseconds patience) {
    const auto pid = previous_instance_id();
    if (!pid) return;
    // A process descriptor becomes readable when the process has ended: no polling of the process table.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    if (descriptor < 0) {
        // ESRCH means no such process: it has already ended, so there is nothing to wait for or
        // log.
        if (errno != ESRCH) log_to_native(1, "Could not wait for the previous copy of Mireva to end; starting now");
        return;
    }
    pollfd ended{descriptor, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int ready = 0;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // An interrupted poll is retried with the time still left, floored at zero.
        ready = ::poll(&ended, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR) break;
    }
    ::close(descriptor);
    if (ready == 0) log_to_native(1, "The previous copy of Mireva is still running; starting beside it");
}

}  // namespace mireva::host
