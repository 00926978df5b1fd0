#include "e2e/fake_browser.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e/app_process.hpp"
#include "e2e/e2e_helpers.hpp"
#include "support/child_end.hpp"

namespace mireva::e2e {

namespace {

// What the script notes of each of its runs, one line each: its own process id when it starts, the process id of
// the copy it started beside its own, and, when it ends, its own process id with how that copy ended (the copy's
// exit status, or 128 + the signal that ended it; nothing when it started none).
std::filesystem::path started_file(const std::filesystem::path& bin) { return bin / "browser.started"; }
std::filesystem::path ended_file(const std::filesystem::path& bin) { return bin / "browser.ended"; }
std::filesystem::path copies_file(const std::filesystem::path& bin) { return bin / "browser.copies"; }

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::istringstream in(read_text_file(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// How the copy each ended run of the script started ended, by the script's process id.
std::map<std::string, std::optional<int>> copy_ends(const std::filesystem::path& bin) {
    std::map<std::string, std::optional<int>> ends;
    for (const auto& line : lines_of(ended_file(bin))) {
        std::istringstream fields(line);
        std::string script;
        int status = 0;
        fields >> script;
        ends[script] = fields >> status ? std::optional<int>(status) : std::nullopt;
    }
    return ends;
}

// The runs of the script that have not ended yet, by its process id.
std::set<std::string> running_scripts(const std::filesystem::path& bin) {
    std::set<std::string> running;
    for (const auto& pid : lines_of(started_file(bin))) running.insert(pid);
    for (const auto& [script, status] : copy_ends(bin)) running.erase(script);
    return running;
}

}  // namespace

void write_fake_browser(const std::filesystem::path& bin, const std::string& ca_file,
                        const std::vector<std::pair<std::string, std::uint16_t>>& hosts, const std::string& application,
                        const std::vector<std::string>& application_options) {
    std::filesystem::create_directories(bin);
    const auto script = bin / "xdg-open";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "exec 2>>'" << (bin / "browser.log").string() << "'\nset -x\n"
        << "echo $$ >>'" << started_file(bin).string() << "'\n"
        << "trap 'echo $$ $copy_end >>\"" << ended_file(bin).string() << "\"' EXIT\n"
        << "location=$(curl -sS --cacert '" << ca_file << "'";
    for (const auto& [host, port] : hosts) out << " --resolve '" << host << ":" << port << ":127.0.0.1'";
    out << " -o /dev/null -w '%header{location}' \"$1\") || exit 1\n";
    // The copy runs beside the script, which waits for it: until the script has noted its end, the copy's process
    // id cannot name another process.
    out << "'" << application << "'";
    for (const auto& option : application_options) out << " '" << option << "'";
    out << " \"$location\" &\n"
        << "echo \"$$ $!\" >>'" << copies_file(bin).string() << "'\n"
        << "wait $!\ncopy_end=$?\n";
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

void write_fake_browser(const std::filesystem::path& bin, const std::string& ca_file, std::uint16_t port,
                        const std::string& application) {
    write_fake_browser(bin, ca_file, {{"api.test", port}}, application);
}

std::string fake_browser_log(const std::filesystem::path& bin) {
    return "stand-in browser:\n" + read_text_file(bin / "browser.log");
}

void expect_browser_copies_ended(const std::filesystem::path& bin) {
    using namespace std::chrono_literals;
    if (!std::filesystem::exists(started_file(bin))) return;
    // A copy hands its link over and ends within seconds; a sanitized one on a busy machine takes longer.
    eventually([&] { return running_scripts(bin).empty(); }, 30s);
    std::ostringstream failures;
    for (const auto& line : lines_of(copies_file(bin))) {
        std::istringstream fields(line);
        std::string script;
        pid_t copy = 0;
        if (!(fields >> script >> copy)) continue;
        const auto noted = [&] {
            const auto ends = copy_ends(bin);
            const auto end = ends.find(script);
            return end != ends.end() ? end->second : std::nullopt;
        };
        if (running_scripts(bin).count(script) != 0) {
            // Whatever it does on SIGTERM, it failed already: it is ended so that it outlives neither the test nor
            // the look at what it printed.
            failures << "a copy (process " << copy << ") did not hand its link over and end within 30 s\n";
            const auto ended = test::end_descendant(copy, "the copy", SIGTERM, within_test_time(20s), noted);
            if (!ended) failures << ended.message() << "\n";
        } else if (const auto status = noted(); status != 0) {
            failures << "a copy (process " << copy << ") ended with status " << status.value_or(-1) << ", not 0\n";
        }
    }
    // One failure at most, with what the copies printed, sanitizer reports and all.
    if (!failures.str().empty()) {
        ADD_FAILURE() << "the stand-in browser's copies of the application did not all hand over and end with status "
                         "0:\n"
                      << failures.str() << fake_browser_log(bin);
        return;
    }
    expect_no_sanitizer_reports("the stand-in browser's copy of the application", read_text_file(bin / "browser.log"));
}

}  // namespace mireva::e2e
