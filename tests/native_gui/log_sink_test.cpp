// The log sink where no journal runs (containers, CI): one whole line on standard error per message.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "mireva_native.h"

namespace {

// Everything the process writes to standard error while body runs.
template <typename Body>
std::string captured_stderr(Body body) {
    std::fflush(stderr);
    FILE* sink = std::tmpfile();
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(sink), STDERR_FILENO);
    body();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    std::rewind(sink);
    for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink)) text += static_cast<char>(c);
    std::fclose(sink);
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LogSink, LevelsAndInvalidTextWithoutAJournal) {
    struct stat st {};
    if (::stat("/run/systemd/journal/socket", &st) == 0) GTEST_SKIP() << "a journal runs here; lines go there";
    const std::string text = captured_stderr([] {
        mireva_log(0, "window shown");
        mireva_log(2, "launch failed: <100%s>");
        mireva_log(-1, "negative level");
        mireva_log(1, "bad \xff text");
        mireva_log(1, nullptr);
    });
    EXPECT_EQ(lines_of(text), (std::vector<std::string>{
                                  "com.halvoranlabs.mireva.desktop[launch] window shown",
                                  "com.halvoranlabs.mireva.desktop[launch] error: launch failed: <100%s>",
                                  "com.halvoranlabs.mireva.desktop[launch] error: negative level",
                              }));
}

TEST(LogSink, LinesFromManyThreadsStayWhole) {
    struct stat st {};
    if (::stat("/run/systemd/journal/socket", &st) == 0) GTEST_SKIP() << "a journal runs here; lines go there";
    const std::string text = captured_stderr([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t] {
                const std::string line =
                    "thread " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t));
                for (int i = 0; i < 200; ++i) mireva_log(t % 2, line.c_str());
            });
        }
        for (std::thread& thread : threads) thread.join();
    });
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 8u * 200u);
    for (const std::string& line : lines) {
        const std::size_t at = line.find("thread ");
        ASSERT_NE(at, std::string::npos) << line;
        const int t = line[at + 7] - '0';
        EXPECT_EQ(line.substr(at), "thread " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t)));
    }
}

}  // namespace
