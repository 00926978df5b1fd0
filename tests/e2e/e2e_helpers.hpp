#pragma once
// Small helpers of the end-to-end tests: bounded polling, running a program or a command line, the artifacts
// folder.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace mireva::e2e {

// Polls a condition every 100 ms for at most `timeout`: what it waits for happens in another process.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// Runs a program with an argument vector (no shell) and answers its exit status.
inline int run_program(const std::vector<std::string>& arguments) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a shell command line writes on standard output (test-made command lines only).
inline std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// $MIREVA_ARTIFACTS/e2e, or artifacts/e2e at the top of the source tree.
inline std::filesystem::path artifacts_dir(const std::filesystem::path& source_dir) {
    const char* configured = std::getenv("MIREVA_ARTIFACTS");
    std::filesystem::path dir =
        configured != nullptr && *configured != '\0' ? std::filesystem::path(configured) : source_dir / "artifacts";
    dir /= "e2e";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace mireva::e2e
