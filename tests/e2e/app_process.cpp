/*
 * Runs the application under test as a child process and reads back what it wrote. ChildProcess
 * spawns the program with a merged environment and sends its standard output and error to files
 * named after it. output() and errors() reread those files on each call, so the parsers here
 * (step_answers, last_driver_line) and the polling waits see whatever has been written so far.
 * Ending the child is left to test::Child; the destructor then scans the standard error for
 * sanitizer reports once the child is gone. PrivateHome supplies folders and variables that keep
 * the child's home, cache and run-time files apart from the machine's own.
 */
#include "e2e/app_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/e2e_helpers.hpp"
#include "support/session_folder.hpp"

// POSIX leaves the declaration of the process environment to the program; the constructor copies
// it as the base of every child's environment.
extern char** environ;

namespace mireva::e2e {

std::string read_text_file(const std::filesystem::path& path) {
    // A file the child has not created yet opens as a failed stream, and inserting its buffer
    // extracts nothing, so the result is an empty string rather than an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string sanitizer_reports(const std::string& errors) {
    // The first line of every report: "==<pid>==ERROR: AddressSanitizer: ..." (LeakSanitizer and the others
    // alike), or UndefinedBehaviorSanitizer's "<file>:<line>:<column>: runtime error: ...".
    std::size_t first = errors.find(": runtime error: ");
    // Only ERROR lines before the current candidate are considered; once one becomes the new
    // start, the next occurrence lies past it and the loop ends, leaving the earliest report.
    for (auto at = errors.find("ERROR: "); at != std::string::npos && at < first; at = errors.find("ERROR: ", at + 1)) {
        const auto name_start = at + 7;
        const auto name_end =
            errors.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", name_start);
        const std::string name = errors.substr(name_start, name_end - name_start);
        // The alphabetic word after the prefix must end in Sanitizer and be longer than it:
        // "==7==ERROR: LeakSanitizer: detected" gives LeakSanitizer and counts, while "ERROR:
        // timeout" gives timeout and is skipped.
        if (name.size() > 9 && name.compare(name.size() - 9, 9, "Sanitizer") == 0) first = at;
    }
    if (first == std::string::npos) return {};
    // Goes back to the start of the line holding the report, so its "==<pid>==" part is kept; a
    // report on the first line starts the result at 0.
    const auto line_start = errors.rfind('\n', first);
    return errors.substr(line_start == std::string::npos ? 0 : line_start + 1);
}

void expect_no_sanitizer_reports(const std::string& who, const std::string& errors) {
    const std::string reports = sanitizer_reports(errors);
    if (!reports.empty()) ADD_FAILURE() << who << " had a sanitizer report:\n" << reports;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const Environment& environment, const std::filesystem::path& log_dir,
                           const std::string& name)
    : name_(name), out_path_(log_dir / (name + ".out")), err_path_(log_dir / (name + ".err")) {
    // Later keys win: the test's own environment is the base and `environment` overrides it, a
    // nullopt value removing the variable.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [key, value] : environment) {
        if (value)
            merged[key] = *value;
        else
            merged.erase(key);
    }
    // The char pointers point into env_strings and argv_strings, which are filled completely
    // before any pointer is taken and not changed again before the spawn, so the pointers stay
    // valid.
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : merged) env_strings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_strings) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argv_strings) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a child that reads it gets end of file at once; the output
    // files are truncated so each run starts them empty.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(error) below.
    const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Throwing before child_ is set means a constructed ChildProcess always holds a child, which
    // pid() and the destructor rely on.
    if (error != 0) throw std::runtime_error("could not start " + program + ": " + std::strerror(error));
    child_.emplace(pid, name);
    // What a failed end shows of the standard error: where a report or an abort's message is, its end.
    child_->describe_with([this] {
        constexpr std::size_t kShown = 8000;
        const std::string text = errors();
        return "its standard error" +
               (text.size() > kShown ? ", the end:\n" + text.substr(text.size() - kShown) : ":\n" + text);
    });
}

ChildProcess::~ChildProcess() {
    // The id is read first because child_ holds nothing after the reset.
    const pid_t pid = child_->pid();
    // Ends (and, when it was still running, kills) the program: nothing more can come, so what a sanitizer
    // printed at any time until then is in the file.
    child_.reset();
    expect_no_sanitizer_reports(name_ + " (process " + std::to_string(pid) + ")", errors());
}

::testing::AssertionResult ChildProcess::terminate(std::chrono::milliseconds timeout) {
    // Expects exit status 0, end_by's default.
    return end_by(SIGTERM, timeout);
}

::testing::AssertionResult ChildProcess::end_by(int signal, std::chrono::milliseconds timeout, int expected) {
    // within_test_time limits the given timeout to the test's own time before test::Child waits.
    return child_->end_by(signal, within_test_time(timeout), expected);
}

::testing::AssertionResult ChildProcess::ends_with(int expected, std::chrono::milliseconds timeout) {
    return child_->ends_with(expected, within_test_time(timeout));
}

void ChildProcess::send(int signal) { child_->send(signal); }

// SIGUSR2 is what makes the test build's pause step answer.
void ChildProcess::end_pause() { child_->send(SIGUSR2); }

std::string ChildProcess::output() const { return read_text_file(out_path_); }
std::string ChildProcess::errors() const { return read_text_file(err_path_); }

bool ChildProcess::wait_for_error_text(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + within_test_time(timeout);
    // The text is looked for before the deadline is checked, so text already present is found even
    // with a zero timeout; checks are 50 ms apart.
    while (errors().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

namespace {

// The journal's messages of one process, read through a pipe (no file that parallel tests could share).
std::optional<std::string> journal_of(pid_t pid) {
    // -q drops journalctl's own notices and -o cat prints only the message texts; its error output
    // is discarded.
    const std::string command = "journalctl -q -o cat _PID=" + std::to_string(pid) + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    // A journalctl that fails or cannot be started exits nonzero, which yields nullopt instead of
    // partial text.
    if (::pclose(pipe) != 0) return std::nullopt;
    return text;
}

}  // namespace

std::vector<nlohmann::json> step_answers(const std::string& output) {
    std::vector<nlohmann::json> answers;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Only lines that start with "answer " count; the word after it is skipped and the JSON
        // begins after the next space, as in "answer 3 {"ok":true}".
        if (line.rfind("answer ", 0) != 0) continue;
        // Parsed without exceptions: a line that is not JSON adds a discarded value instead of
        // throwing.
        answers.push_back(nlohmann::json::parse(line.substr(line.find(' ', 7) + 1), nullptr, false));
    }
    return answers;
}

nlohmann::json last_driver_line(const std::string& output, const std::string& kind) {
    std::istringstream lines(output);
    nlohmann::json last;
    const std::string prefix = kind + " ";
    for (std::string line; std::getline(lines, line);) {
        // The prefix must start the line, so kind "page" does not match an "agent-page" line; each
        // match replaces the one before, leaving the last.
        if (line.rfind(prefix, 0) == 0) last = nlohmann::json::parse(line.substr(prefix.size()), nullptr, false);
    }
    return last;
}

bool wait_for_unexpected_link_report(ChildProcess& app, std::chrono::milliseconds timeout) {
    static constexpr const char* kText = "Sign-in failed: No sign-in is pending.";
    const nlohmann::json expected_answer = {{"ok", false}, {"error", kText}};
    const auto deadline = std::chrono::steady_clock::now() + within_test_time(timeout);
    for (;;) {
        // The page first: when it took the report, the driver's poll runs out with nothing to show.
        const std::string output = app.output();
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("page ", 0) == 0 && line.find("No sign-in is pending.") != std::string::npos) return true;
        }
        const auto answers = step_answers(output);
        // The first answers decide: true only when there is exactly one and it is the expected
        // failure envelope.
        if (!answers.empty()) return answers == std::vector<nlohmann::json>{expected_answer};
        // A program that has ended can report nothing more, so the wait stops there as well as at
        // the deadline.
        if (!app.running() || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

::testing::AssertionResult end_instance(ChildProcess& app) {
    // A driver that answered its steps ends the application itself (a SIGTERM arriving during that exit would
    // kill it); one whose page took the answer keeps polling until its deadline, so it is asked to quit.
    if (!step_answers(app.output()).empty()) return app.ends_with(0, std::chrono::seconds(30));
    return app.terminate(std::chrono::seconds(30));
}

std::string log_of(const ChildProcess& app) {
    // The journal's socket decides where the log is; without it the log is the standard error.
    if (!std::filesystem::exists("/run/systemd/journal/socket")) return app.errors();
    // A journal that cannot be read gives an empty log.
    return journal_of(app.pid()).value_or(std::string());
}

bool wait_for_log_line(const ChildProcess& app, const std::string& text, std::chrono::milliseconds timeout) {
    // Without a journal the text is looked for in the standard error, with the same timeout.
    if (!std::filesystem::exists("/run/systemd/journal/socket")) return app.wait_for_error_text(text, timeout);
    const auto deadline = std::chrono::steady_clock::now() + within_test_time(timeout);
    for (;;) {
        auto journal = journal_of(app.pid());
        if (journal && journal->find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

PrivateHome::PrivateHome() {
    // The application's WebKit processes may write the home's cache and data as they end, after the test.
    root = mireva::test::make_session_folder("mireva-e2e");
    for (const char* sub : {"home", "data", "cache", "config", "runtime", "logs"}) {
        std::filesystem::create_directories(root / sub);
    }
    // The runtime folder gets mode 0700, which the XDG Base Directory specification requires of
    // XDG_RUNTIME_DIR.
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
}

PrivateHome::~PrivateHome() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root, ignored);
}

Environment PrivateHome::environment() const {
    // Points HOME and the XDG folders into the private root, and removes MIREVA_DESKTOP_API_URL
    // and APP_SANDBOX_CONTAINER_ID so values set in the test's own environment do not reach the
    // child.
    return {{"HOME", (root / "home").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_RUNTIME_DIR", (root / "runtime").string()},
            {"MIREVA_DESKTOP_API_URL", std::nullopt},
            {"APP_SANDBOX_CONTAINER_ID", std::nullopt}};
}

}  // namespace mireva::e2e
