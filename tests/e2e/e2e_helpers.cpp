#include "e2e/e2e_helpers.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "support/child_end.hpp"

namespace mireva::e2e {

namespace {

// Before main: close enough to the start of the test, whose session is made before the program starts.
const auto program_start = std::chrono::steady_clock::now();

// Room for the failure's report, the clean-up of the test's processes and the session's own start-up.
constexpr std::chrono::seconds kReportMargin{30};

}  // namespace

std::chrono::milliseconds within_test_time(std::chrono::milliseconds wanted) {
    const char* given = std::getenv("MIREVA_TEST_TIMEOUT");
    const long long seconds = given != nullptr ? std::atoll(given) : 0;
    if (seconds <= 0) return wanted;
    const auto end = program_start + std::chrono::seconds(seconds) - kReportMargin;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), wanted);
}

std::string time_of_day(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

int run_program(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    // One that hangs fails the test (and is killed) whatever its caller makes of the -1.
    return test::Child(pid, arguments.front()).status_within(within_test_time(limit)).value_or(-1);
}

std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

std::filesystem::path artifacts_dir(const std::filesystem::path& source_dir) {
    const char* configured = std::getenv("MIREVA_ARTIFACTS");
    std::filesystem::path dir =
        configured != nullptr && *configured != '\0' ? std::filesystem::path(configured) : source_dir / "artifacts";
    dir /= "e2e";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace mireva::e2e
