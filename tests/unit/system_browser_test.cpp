// Starting the browser opener detached: its arguments as given, no shell, stdio on /dev/null, a session of
// its own, no descriptor of ours, and nobody of ours as its parent.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/system_browser.hpp"

namespace mireva {
namespace {

class SystemBrowserTest : public ::testing::Test {
protected:
    SystemBrowserTest() {
        dir = std::filesystem::temp_directory_path() / ("mireva-opener-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    ~SystemBrowserTest() override { std::filesystem::remove_all(dir); }

    // A stand-in opener that writes down how it was started.
    std::string write_opener() {
        const auto script = dir / "opener";
        const auto report = dir / "report";
        std::ofstream out(script);
        // Everything is read before the report file is opened, so the descriptors are the opener's own.
        out << "#!/bin/sh\n"
            << "r=\"argc $#\"\n"
            << "for a in \"$@\"; do r=\"$r\n"
            << "arg $a\"; done\n"
            << "for n in 0 1 2; do r=\"$r\n"
            << "fd$n $(readlink /proc/$$/fd/$n)\"; done\n"
            << "for f in /proc/$$/fd/*; do r=\"$r\n"
            << "open $(readlink $f)\"; done\n"
            << "r=\"$r\n"
            << "stat $(sed 's/^.*) //' /proc/$$/stat)\"\n"
            << "printf '%s\\n' \"$r\" > '" << report.string() << ".tmp'\n"
            << "mv '" << report.string() << ".tmp' '" << report.string() << "'\n";
        out.close();
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script.string();
    }

    std::string wait_for_report() {
        const auto report = dir / "report";
        for (int i = 0; i < 500 && !std::filesystem::exists(report); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(report);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir;
};

TEST_F(SystemBrowserTest, StartsTheOpenerDetachedWithOnlyTheUrl) {
    // A descriptor of ours that is not close-on-exec must not reach the opener.
    const auto marker = dir / "marker";
    std::ofstream(marker) << "x";
    const int leaked = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);

    const std::string url = "https://api.test/api/app/oauth/authorize?state=a b&x=$(touch pwned);'\"";
    ASSERT_TRUE(start_detached(write_opener(), {url}).ok());
    const std::string report = wait_for_report();
    ::close(leaked);

    EXPECT_NE(report.find("argc 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("arg " + url + "\n"), std::string::npos) << report;
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    for (int n = 0; n <= 2; ++n)
        EXPECT_NE(report.find("fd" + std::to_string(n) + " /dev/null\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("open " + marker.string()), std::string::npos) << report;

    // /proc/<pid>/stat after the command: state ppid pgrp session ...
    const auto stat_line = report.substr(report.find("stat ") + 5);
    std::istringstream fields(stat_line);
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_NE(parent, ::getpid());
    EXPECT_NE(session, ::getsid(0));
}

TEST_F(SystemBrowserTest, OnlyAFailureToStartIsAFailure) {
    EXPECT_FALSE(start_detached((dir / "missing").string(), {"https://a.test/"}).ok());
    const auto not_executable = dir / "plain";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    EXPECT_FALSE(start_detached(not_executable.string(), {"https://a.test/"}).ok());
    // An opener that fails after it started is not observed.
    const auto failing = dir / "failing";
    std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
    EXPECT_TRUE(start_detached(failing.string(), {"https://a.test/"}).ok());
    // A text xdg-open would read as an option is never handed to it.
    EXPECT_FALSE(open_in_browser("--help").ok());
}

TEST(FindProgramTest, LooksOnlyInThePathForAPlainName) {
    auto shell = find_program("sh");
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(std::filesystem::path(*shell).filename(), "sh");
    EXPECT_FALSE(find_program("mireva-no-such-program").has_value());
    EXPECT_FALSE(find_program("bin/sh").has_value());
    EXPECT_FALSE(find_program("").has_value());
}

}  // namespace
}  // namespace mireva
