#include "e2e/fake_browser.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e/app_process.hpp"
#include "e2e/e2e_helpers.hpp"

namespace mireva::e2e {

namespace {

// What the script notes of each of its runs, one line each: its own process id when it starts and when it ends,
// and the process id of the copy it started beside its own.
std::filesystem::path started_file(const std::filesystem::path& bin) { return bin / "browser.started"; }
std::filesystem::path ended_file(const std::filesystem::path& bin) { return bin / "browser.ended"; }
std::filesystem::path copies_file(const std::filesystem::path& bin) { return bin / "browser.copies"; }

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::istringstream in(read_text_file(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The runs of the script that have not ended yet, by its process id.
std::set<std::string> running_scripts(const std::filesystem::path& bin) {
    std::set<std::string> running;
    for (const auto& pid : lines_of(started_file(bin))) running.insert(pid);
    for (const auto& pid : lines_of(ended_file(bin))) running.erase(pid);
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
        << "trap 'echo $$ >>\"" << ended_file(bin).string() << "\"' EXIT\n"
        << "location=$(curl -sS --cacert '" << ca_file << "'";
    for (const auto& [host, port] : hosts) out << " --resolve '" << host << ":" << port << ":127.0.0.1'";
    out << " -o /dev/null -w '%header{location}' \"$1\") || exit 1\n";
    // The copy runs beside the script, which waits for it: until the script has noted its end, the copy's process
    // id cannot name another process.
    out << "'" << application << "'";
    for (const auto& option : application_options) out << " '" << option << "'";
    out << " \"$location\" &\n"
        << "echo \"$$ $!\" >>'" << copies_file(bin).string() << "'\n"
        << "wait $!\n";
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

void expect_no_reports_from_browser_copies(const std::filesystem::path& bin) {
    using namespace std::chrono_literals;
    if (!std::filesystem::exists(started_file(bin))) return;
    // A copy hands its link over and ends within seconds; a sanitized one on a busy machine takes longer.
    if (!eventually([&] { return running_scripts(bin).empty(); }, 30s)) {
        for (const auto& line : lines_of(copies_file(bin))) {
            std::istringstream fields(line);
            std::string script;
            pid_t copy = 0;
            if (fields >> script >> copy && running_scripts(bin).count(script) != 0) ::kill(copy, SIGTERM);
        }
        EXPECT_TRUE(eventually([&] { return running_scripts(bin).empty(); }, 20s))
            << "a copy of the application the stand-in browser started did not end, even on SIGTERM; what it "
               "reported could not be read\n"
            << fake_browser_log(bin);
    }
    expect_no_sanitizer_reports("the stand-in browser's copy of the application", read_text_file(bin / "browser.log"));
}

}  // namespace mireva::e2e
