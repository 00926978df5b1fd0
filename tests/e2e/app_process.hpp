#pragma once
// Starting the real executable (and the session services it needs) as child processes of a test.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_end.hpp"

namespace mireva::e2e {

// Changes to the environment of a child: a value sets the variable, none removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

// A started program. Its end is checked as every child's of the tests (support/child_end.hpp): each way to end it
// says how it must end, and one still running, or ended with nothing checking how, when the object goes fails the
// test. Once it has ended, what the sanitizers reported in its standard error fails the test that started it as
// well, whatever else the test checked of it: a report printed while the program quits, after the test saw it end,
// counts as much as one that ended it. Every wait is cut to the test's own time (within_test_time).
class ChildProcess {
public:
    // Starts program with arguments and the current environment changed by `environment`; its standard
    // output and error go to files in `log_dir`.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const Environment& environment,
                 const std::filesystem::path& log_dir, const std::string& name);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return child_->pid(); }
    bool running() { return child_->running(); }
    // Ends the program as the desktop does at logout (SIGTERM) and waits for it: success only when it exited with
    // status 0 within the timeout. An abort while quitting (a failed main-thread check, g_error, std::terminate),
    // a crash or a hang fails, saying how it ended, with the end of its standard error.
    ::testing::AssertionResult terminate(std::chrono::milliseconds timeout);
    // The same with another signal, or another end expected (128 + the signal where the signal kills it).
    ::testing::AssertionResult end_by(int signal, std::chrono::milliseconds timeout, int expected = 0);
    // Waits for the program to end by itself: success only when it exited with `expected` within the timeout.
    ::testing::AssertionResult ends_with(int expected, std::chrono::milliseconds timeout);
    // Sends a signal whose outcome the test checks later, with ends_with (a quit that must still be under way
    // while something else happens).
    void send(int signal);
    // The test build's "pause" step answers and its steps go on; after the last one the application quits by
    // itself.
    void end_pause();
    std::string output() const;
    std::string errors() const;
    // Waits until the standard error holds the text.
    bool wait_for_error_text(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    std::string name_;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    std::optional<test::Child> child_;
};

// A private home: folders for data, cache, configuration and run-time files.
struct PrivateHome {
    PrivateHome();
    ~PrivateHome();
    std::filesystem::path root;
    Environment environment() const;
};

std::string read_text_file(const std::filesystem::path& path);

// The reports of AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer in a program's standard error,
// from the first one's first line to the end; empty when there is none.
std::string sanitizer_reports(const std::string& errors);

// Fails the running test with those reports, naming the program by `who`, once it has ended (nothing more can come).
void expect_no_sanitizer_reports(const std::string& who, const std::string& errors);

// The answers the test build of the application printed, in order: one JSON envelope
// ({"ok":true,"value":...} or {"ok":false,"error":"..."}) per step.
std::vector<nlohmann::json> step_answers(const std::string& output);

// The last line of that kind ("page", "agent-page", "screen", ...) the test build's watchers printed, as JSON;
// null when there is none yet.
nlohmann::json last_driver_line(const std::string& output, const std::string& kind);

// Waits until the application's log holds the text, reading only what this process logged: the journal's
// entries of its process id where a journal runs, its standard error otherwise (where the log sink writes
// then). False when the line has not appeared within the timeout.
bool wait_for_log_line(const ChildProcess& app, const std::string& text, std::chrono::milliseconds timeout);

// A running test build given "--step=poll auth_status" and "--watch-page" was handed a sign-in link while no
// sign-in was pending. The instance reports that once, to whichever auth_status call comes first: the driver's
// poll (its answer line) or the main page's own (the page then shows the text). Waits for either; a report
// that never comes, or one saying anything else, is false.
bool wait_for_unexpected_link_report(ChildProcess& app, std::chrono::milliseconds timeout);

// Ends a running test build whose steps may or may not have ended: success only when it exited with status 0.
::testing::AssertionResult end_instance(ChildProcess& app);

// What the process has logged so far, in order: its journal entries, or its standard error without a journal.
std::string log_of(const ChildProcess& app);

}  // namespace mireva::e2e
