// A copy started to take the running instance's place waits for that process to end before it begins: real
// processes, the variable that names the previous one, and what is no wait at all.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "host/previous_instance.hpp"

namespace mireva::host {
namespace {

using namespace std::chrono_literals;

// A process that runs until its pipe is closed.
class PreviousCopy {
public:
    PreviousCopy() {
        EXPECT_EQ(::pipe(pipe_), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipe_[1]);
            char byte = 0;
            while (::read(pipe_[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(pipe_[0]);
    }
    ~PreviousCopy() { end(); }
    pid_t pid() const { return pid_; }
    void end() {
        if (pid_ <= 0) return;
        ::close(pipe_[1]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    int pipe_[2] = {-1, -1};
    pid_t pid_ = 0;
};

std::future<void> wait_named(const std::string& value, std::chrono::milliseconds patience) {
    ::setenv(kRestartedFromVariable, value.c_str(), 1);
    return std::async(std::launch::async, [patience] { wait_for_previous_instance(patience); });
}

TEST(PreviousInstance, TheNewCopyBeginsOnlyOnceThePreviousOneHasEnded) {
    PreviousCopy previous;
    auto waiting = wait_named(std::to_string(previous.pid()), 60s);
    EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout) << "it began beside the previous copy";
    previous.end();
    EXPECT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(std::getenv(kRestartedFromVariable), nullptr) << "the variable would reach what this copy starts";
}

TEST(PreviousInstance, APreviousCopyThatDoesNotEndIsWaitedForOnlyAsLongAsThePatience) {
    PreviousCopy previous;
    auto waiting = wait_named(std::to_string(previous.pid()), 200ms);
    EXPECT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(::kill(previous.pid(), 0), 0) << "the previous copy is still there";
}

TEST(PreviousInstance, AValueThatNamesNoOtherProcessIsNoWait) {
    pid_t ended = 0;
    {
        PreviousCopy gone;
        ended = gone.pid();
    }
    for (const std::string& value :
         {std::string(), std::string("abc"), std::string("12x"), std::string("-5"), std::string("0"), std::string("1"),
          std::to_string(::getpid()), std::to_string(ended), std::string("99999999999")}) {
        SCOPED_TRACE(value);
        // A wait would last the whole minute.
        EXPECT_EQ(wait_named(value, 60s).wait_for(10s), std::future_status::ready);
        EXPECT_EQ(std::getenv(kRestartedFromVariable), nullptr);
    }
    // Without the variable there is nothing to wait for.
    EXPECT_EQ(std::async(std::launch::async, [] { wait_for_previous_instance(60s); }).wait_for(10s),
              std::future_status::ready);
}

}  // namespace
}  // namespace mireva::host
