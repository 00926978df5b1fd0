/*
 * Starts an Xvfb server of the asked screen size in a child process, reads its display number from
 * a pipe and points DISPLAY at it. The child is kept so that stop() or the destructor can end it
 * with SIGTERM. A failing step leaves its reason in error_ and does not touch DISPLAY.
 * run_on_own_display wraps a suite: it starts the server, runs the suite and then stops the
 * server, and a failed start or an unclean stop makes the status 1.
 */
#include "gui/own_display.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace mireva::test {

OwnDisplay::OwnDisplay(const std::string& size) {
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = "pipe failed";
        return;
    }
    // The server picks a free display itself and writes its number once it accepts clients.
    const std::string write_fd = std::to_string(fds[1]);
    // For example, size "1280x800" gives the screen "1280x800x24", a depth of 24 bits.
    const std::string screen = size + "x24";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execlp("Xvfb", "Xvfb", "-displayfd", write_fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The server is tracked right after the fork, so one that starts but never reports a number is
    // still ended by the destructor.
    if (pid >= 0) server_.emplace(pid, "Xvfb");
    if (pid < 0) {
        ::close(fds[0]);
        error_ = "fork failed";
        return;
    }
    std::string number;
    pollfd waiting{fds[0], POLLIN, 0};
    // Xvfb needs well under a second; 20 s covers a machine busy with parallel builds.
    while (number.find('\n') == std::string::npos && ::poll(&waiting, 1, 20000) > 0) {
        char buffer[16];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) {
        error_ = "Xvfb did not start";
        return;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
}

OwnDisplay::~OwnDisplay() {
    if (server_) {
        EXPECT_TRUE(stop());
    }
}

::testing::AssertionResult OwnDisplay::stop() {
    if (!server_) return ::testing::AssertionSuccess();
    // Xvfb quits cleanly on SIGTERM.
    auto stopped = server_->end_by(SIGTERM, std::chrono::seconds(20));
    // Reset even when the stop failed, so the destructor never signals the same server a second
    // time.
    server_.reset();
    return stopped;
}

std::unique_ptr<OwnDisplay> start_own_display(const std::string& size) {
    auto display = std::make_unique<OwnDisplay>(size);
    if (display->ok()) return display;
    std::fprintf(stderr, "%s\n", display->error().c_str());
    return nullptr;
}

int run_on_own_display(const std::string& size, const std::function<int()>& suite) {
    const auto display = start_own_display(size);
    if (!display) return 1;
    const int status = suite();
    // Stopped here, after the suite, so an unclean quit sets the status to 1 even when every test
    // passed; the destructor then finds no server.
    if (const auto stopped = display->stop(); !stopped) {
        std::fprintf(stderr, "%s\n", stopped.message());
        return 1;
    }
    return status;
}

}  // namespace mireva::test
