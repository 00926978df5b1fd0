/*
 * Reports start-up time and memory for a benchmark program, on Linux through /proc.
 * report_loaded_and_exit gets the elapsed time by comparing the process's start time from
 * /proc/self stat with the boot-time clock. It gets the memory by linking every process in /proc
 * to its parent and summing peak resident memory over the tree below this process. It then prints
 * one line and ends the process. stat_fields is the shared parser; callers index its result with
 * the parent id at [1] and the start time at [19].
 */
#include "startup_probe.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace mireva::bench {
namespace {

// Fields of /proc/<pid>/stat after the command name: [1] ppid ... [19] starttime (clock ticks since boot).
std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may itself contain spaces or ')', so the last ')' is
    // taken as its end.
    const auto close = text.rfind(')');
    std::vector<std::string> fields;
    // A process that exited before its file was read gives no text, and so no fields.
    if (close == std::string::npos) return fields;
    std::istringstream rest(text.substr(close + 2));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

long peak_rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // VmHWM is the process's peak resident size in kB; stol skips the leading blanks and stops
        // at " kB". A process with no such line counts as 0.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

long tree_peak_rss_kb(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        const auto fields = stat_fields(pid);
        // Entries that vanished while listing have no fields and are left out of the tree.
        if (fields.size() > 1) children[std::stoi(fields[1])].push_back(pid);
    }
    long total = 0;
    std::vector<pid_t> pending{root};
    std::set<pid_t> seen;
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        // The seen set makes sure a process is counted once even if it is reached twice.
        if (!seen.insert(pid).second) continue;
        // Each process's own peak is added, and those peaks need not have happened at the same
        // moment, so the total can exceed what the tree ever held at once.
        total += peak_rss_kb(pid);
        for (pid_t child : children[pid]) pending.push_back(child);
    }
    return total;
}

double milliseconds_since_start() {
    const auto fields = stat_fields(::getpid());
    const double start_ticks = fields.size() > 19 ? std::stod(fields[19]) : 0;
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    // Start ticks are counted from boot, and so is CLOCK_BOOTTIME. At 100 ticks per second, a
    // start of 12345 ticks is 123450 ms; a current time of 123900.5 ms then gives 450.5 ms.
    // Without field [19], the result is the time since boot.
    return now_ms - start_ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

void report_loaded_and_exit() {
    const double elapsed = milliseconds_since_start();
    std::printf("LOADED %.1f %ld\n", elapsed, tree_peak_rss_kb(::getpid()));
    // Flushed explicitly because _Exit below ends the process without running exit handlers or
    // destructors, so the application's teardown is never timed.
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace mireva::bench
