#include "platform/system_browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace mireva {
namespace {

constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Runs in the forked children: only async-signal-safe calls from here to the exec.
[[noreturn]] void exec_detached_child(int null_fd, int report_fd, const char* program, char* const* argv) {
    for (int target = 0; target <= 2; ++target) {
        if (null_fd == target) {
            ::fcntl(target, F_SETFD, 0);
        } else {
            ::dup2(null_fd, target);
        }
    }
    // Whatever descriptor of the application is still inheritable is closed by the exec.
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program, argv, environ);
    const int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : kDefaultSearchPath;
    while (true) {
        const auto end = dirs.find(':');
        const std::string_view entry = dirs.substr(0, end);
        const std::string_view dir = entry.empty() ? std::string_view(".") : entry;
        // Built by appending: GCC 12 at -O3 misreads the chained operator+ as an overlapping copy.
        std::string candidate;
        candidate.reserve(dir.size() + 1 + name.size());
        candidate.append(dir).append(1, '/').append(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string_view::npos) break;
        dirs.remove_prefix(end + 1);
    }
    return std::nullopt;
}

Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    Descriptor null_fd{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    if (null_fd.fd < 0) return fail("The opener could not be started.");
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail("The opener could not be started.");
    Descriptor report_read{report[0]};
    Descriptor report_write{report[1]};

    const pid_t intermediate = ::fork();
    if (intermediate < 0) return fail("The opener could not be started.");
    if (intermediate == 0) {
        // A session of its own, then the opener as its child; this process ends at once, so the opener is
        // nobody's child of ours.
        ::setsid();
        const pid_t opener = ::fork();
        if (opener == 0) exec_detached_child(null_fd.fd, report_write.fd, argv[0], argv.data());
        if (opener < 0) {
            const int error = errno;
            (void)!::write(report_write.fd, &error, sizeof error);
        }
        ::_exit(0);
    }
    report_write.reset();
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    // The write end closes on a successful exec; a failure writes its errno first.
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report_read.fd, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got != 0) return fail("The opener could not be started.");
    return success();
}

Result<void> open_in_browser(const std::string& url_text) {
    // xdg-open takes no "--": a text that begins with "-" would be read as one of its options.
    if (url_text.empty() || url_text.front() == '-') return fail("The opener could not be started.");
    auto program = find_program("xdg-open");
    if (!program) return fail("The opener could not be started.");
    return start_detached(*program, {url_text});
}

}  // namespace mireva
