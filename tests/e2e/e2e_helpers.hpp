#pragma once
// Small helpers of the end-to-end tests: the test's own time, bounded polling, the time of day as logs write it,
// running a program or a command line, the artifacts folder.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace mireva::e2e {

// A wait cut to what is left of the test's own time: its ctest TIMEOUT (MIREVA_TEST_TIMEOUT, set where the
// test is registered), counted from the start of the test program, less a margin for the failure's report and
// the clean-up. Every wait of the support code goes through it, so a test that runs out of time fails with the
// message of the wait it was in instead of being killed without one. Run by hand (no MIREVA_TEST_TIMEOUT) a
// wait is not cut.
std::chrono::milliseconds within_test_time(std::chrono::milliseconds wanted);

// Polls a condition every 100 ms for at most `timeout` (cut to the test's time): what it waits for happens in
// another process.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + within_test_time(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// A wall-clock time as the desktops' logs write it (hours to milliseconds), to find a moment of the test there.
std::string time_of_day(std::chrono::system_clock::time_point when);

// Runs a program with an argument vector (no shell) and answers its exit status; one that has not ended
// within `limit` (cut to the test's time) fails the test, is killed and answers -1.
int run_program(const std::vector<std::string>& arguments, std::chrono::milliseconds limit = std::chrono::seconds(30));

// What a shell command line writes on standard output (test-made command lines only; each bounds itself, with
// `timeout` where it could wait).
std::string shell_output(const std::string& command);

// $MIREVA_ARTIFACTS/e2e, or artifacts/e2e at the top of the source tree.
std::filesystem::path artifacts_dir(const std::filesystem::path& source_dir);

}  // namespace mireva::e2e
