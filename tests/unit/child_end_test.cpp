// How the tests end their children (support/child_end.hpp): every end passes only as the end it expects, so an
// abort, a crash or a hang while a child quits fails the test that ended it, and so does a child that was never
// ended or whose end nothing checked. The children are small shell programs.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/child_end.hpp"
#include "support/test_files.hpp"
#include "support/wait_until.hpp"

// `environ` is this process's own environment, passed to posix_spawn so that every shell child
// runs with the same variables as the test.
extern char** environ;

namespace mireva::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh temporary folder. The shell children run inside it and signal through
// files: "ready" once they are set up, and "noted" for a status they record.
class ChildEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six trailing X characters in place, so the pattern must be a
        // writable array, and the filled-in name is what `folder` keeps.
        char pattern[] = "/tmp/mireva-child-end-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The error_code overload swallows cleanup errors, so a leftover file cannot throw out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Runs the shell program; `ready` waits until it has written the file "ready" (its traps are in place).
    pid_t start(const std::string& program, bool ready = false) {
        // A "ready" left by an earlier child must go first, or the wait below would return at once
        // for the new one.
        std::filesystem::remove(folder / "ready");
        // The script first enters the folder so relative names such as "ready" land there. If the
        // cd fails, the child exits with 99 instead of writing elsewhere.
        const std::string script = "cd '" + folder.string() + "' || exit 99\n" + program;
        const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
        pid_t pid = -1;
        // A failed spawn is only an expectation: pid stays -1 and the test goes on to report
        // whatever follows from it.
        EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
        if (ready) {
            // The wait matters because a signal sent before the trap is set would meet the shell's
            // default handling, not the program's.
            EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(folder / "ready"); }, 10s));
        }
        return pid;
    }

    // A process counts as gone once its /proc entry has vanished, which happens when it has been
    // reaped, not merely when it has exited.
    static bool gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

    std::filesystem::path folder;
};

// The loop of short sleeps lets the shell run its TERM trap soon after the signal, since a shell
// runs traps between commands. The trap then exits with 0.
constexpr const char* kQuitsOnSigterm = "trap 'exit 0' TERM; : > ready; while :; do sleep 0.05; done";
// exec replaces the shell with sleep, so SIGTERM kills it outright and its status reads 128 + 15 =
// 143.
constexpr const char* kDiesOfSigterm = ": > ready; exec sleep 30";
// The empty trap makes TERM ignored, and that disposition survives the exec into sleep, so SIGTERM
// alone never ends it.
constexpr const char* kIgnoresSigterm = "trap '' TERM; : > ready; exec sleep 30";
// The status an abort ends with.
constexpr const char* kAbortsOnSigterm = "trap 'exit 134' TERM; : > ready; while :; do sleep 0.05; done";

TEST_F(ChildEndTest, AnEndByASignalPassesOnlyAsTheEndItExpects) {
    // Each case pairs a program and the signal sent to it with the status its end must give.
    struct Case {
        const char* name;
        const char* program;
        int signal;
        int expected;
        const char* failure;  // what the failure says; none: it passes
    };
    const Case cases[] = {
        {"quits on SIGTERM", kQuitsOnSigterm, SIGTERM, 0, nullptr},
        {"dies of SIGTERM, as expected", kDiesOfSigterm, SIGTERM, 128 + SIGTERM, nullptr},
        {"dies of SIGTERM where a quit was expected", kDiesOfSigterm, SIGTERM, 0,
         "ended with status 143 after SIGTERM (signal 15: Terminated), not with status 0"},
        {"ends with another status on SIGTERM", kAbortsOnSigterm, SIGTERM, 0,
         "ended with status 134 after SIGTERM (signal 6: Aborted), not with status 0"},
        {"ignores SIGTERM", kIgnoresSigterm, SIGTERM, 0, "was still running 300 ms after SIGTERM, and was killed"},
        {"killed as expected", kIgnoresSigterm, SIGKILL, 128 + SIGKILL, nullptr},
        {"ended before the signal", "exit 3", SIGTERM, 0, "ended with status 3 before it was sent SIGTERM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the "exit 3" program writes no "ready" file. It is started without that wait and is
        // instead waited on until it has already ended.
        const bool ended_before = std::string(c.program) == "exit 3";
        const pid_t pid = start(c.program, !ended_before);
        Child child(pid, "the child");
        if (ended_before) {
            // The child must be over before end_by runs, so that the failure checked is the one
            // for an end that came before any signal.
            ASSERT_TRUE(wait_until([&] { return !child.running(); }, 10s));
        }
        // The 300 ms grace is what the SIGTERM-ignoring case runs out, after which its message
        // says it was killed.
        const auto ended = child.end_by(c.signal, 300ms, c.expected);
        if (c.failure == nullptr) {
            EXPECT_TRUE(ended) << ended.message();
        } else {
            EXPECT_FALSE(ended);
            EXPECT_NE(std::string(ended.message()).find(c.failure), std::string::npos) << ended.message();
        }
        // Whatever the outcome, end_by must leave no process behind, including the one that
        // ignored SIGTERM.
        EXPECT_TRUE(gone(pid)) << "the child is still there";
    }
}

TEST_F(ChildEndTest, AnEndByItselfPassesOnlyAsTheStatusItExpectsAndAHangIsKilled) {
    {
        Child child(start("exit 1"), "the child");
        EXPECT_TRUE(child.ends_with(1, 10s));
    }
    {
        Child child(start("exit 0"), "the child");
        // The status is wrong here, so the result fails and its message names both the actual and
        // the expected status.
        const auto ended = child.ends_with(1, 10s);
        EXPECT_NE(std::string(ended.message()).find("ended with status 0, not with status 1"), std::string::npos)
            << ended.message();
    }
    {
        const pid_t pid = start("exec sleep 30");
        Child child(pid, "the child");
        // sleep 30 cannot end within 300 ms, so ends_with must kill it and report the hang.
        const auto ended = child.ends_with(0, 300ms);
        EXPECT_NE(std::string(ended.message()).find("had not ended by itself 300 ms on, and was killed"),
                  std::string::npos)
            << ended.message();
        EXPECT_TRUE(gone(pid));
    }
    {
        Child child(start("exit 7"), "the helper");
        // status_within hands back the status itself rather than a pass or a fail, leaving the
        // test to read it.
        EXPECT_EQ(child.status_within(10s), std::optional<int>(7));
    }
    {
        const pid_t pid = start("exec sleep 30");
        // status starts at 0 rather than empty, so the nullopt check below proves that the
        // assignment inside the macro took place.
        std::optional<int> status = 0;
        // On a hang, status_within reports a non-fatal failure naming the helper and its pid, and
        // returns no status.
        EXPECT_NONFATAL_FAILURE(status = Child(pid, "the helper").status_within(300ms),
                                "the helper (process " + std::to_string(pid) + ") had not ended by itself");
        EXPECT_EQ(status, std::nullopt);
        EXPECT_TRUE(gone(pid));
    }
}

TEST_F(ChildEndTest, AChildNeverEndedOrWhoseEndNothingCheckedFailsTheTest) {
    const pid_t running = start("exec sleep 30");
    // The temporary Child is destroyed at the end of this full expression while sleep still runs,
    // so its destructor reports the failure and kills the process.
    EXPECT_NONFATAL_FAILURE(Child(running, "the child"), "was still running when its test was done with it");
    EXPECT_TRUE(gone(running));
    const pid_t crashing = start("exit 134");
    // The child has ended before its Child is destroyed, and calling running() does not count as
    // checking its end. The destructor therefore still fails, quoting status 134.
    EXPECT_NONFATAL_FAILURE(
        {
            Child child(crashing, "the child");
            wait_until([&] { return !child.running(); }, 10s);
        },
        "ended with status 134 (signal 6: Aborted), which nothing checked");
}

// A process another one started and reaps: that one notes how it ended, and the end is read from the note.
TEST_F(ChildEndTest, AnEndOfADescendantPassesOnlyAsTheNotedEndItExpects) {
    // The same end is checked twice. 143 is the status sh's wait gives for a child killed by
    // SIGTERM, so that round passes; the round expecting 0 must fail.
    for (const int expected : {128 + SIGTERM, 0}) {
        SCOPED_TRACE(expected);
        // The previous round's note must be removed, or `noted` would read the old status.
        std::filesystem::remove(folder / "noted");
        // The parent runs sleep in the background and writes its pid under a temporary name, then
        // renames it to "ready" so the file never appears half written. It then waits for sleep
        // and writes the status into "noted".
        Child parent(start("sleep 30 & echo $! > descendant.tmp && mv descendant.tmp ready; wait $!; echo $? > noted"),
                     "the parent");
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(folder / "ready"); }, 10s));
        // The descendant is not the test's own child, so its end can only be learned from the
        // parent's note.
        const pid_t descendant = std::stoi(read_test_file(folder / "ready"));
        const auto noted = [&]() -> std::optional<int> {
            const std::string text = read_test_file(folder / "noted");
            // A note without its trailing newline may still be mid-write, so it counts as not yet
            // there.
            if (text.empty() || text.back() != '\n') return std::nullopt;
            return std::stoi(text);
        };
        // end_descendant sends SIGTERM to the pid, polls `noted` for up to 10 s, and compares the
        // noted status with `expected`.
        const auto ended = end_descendant(descendant, "the descendant", SIGTERM, 10s, noted, expected);
        if (expected == 0) {
            EXPECT_NE(std::string(ended.message()).find("ended with status 143 after SIGTERM"), std::string::npos)
                << ended.message();
        } else {
            EXPECT_TRUE(ended) << ended.message();
        }
        // The parent's last command is echo, which succeeds, so the parent exits with 0 in both
        // rounds.
        EXPECT_TRUE(parent.ends_with(0, 10s));
    }
}

}  // namespace
}  // namespace mireva::test
