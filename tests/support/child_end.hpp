#pragma once
// How the tests end the processes they start: the one place in them that sends a signal to a process
// (scripts/check_child_ends.py refuses one anywhere else). Every end says how the process must end, and any other
// end fails the test: an abort, a crash or a failed check while a child quits, or a child that does not end in
// time, never passes as its end. A child whose end nothing checked fails its test as well.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mireva::test {

// How a process ended, as the tests compare it: its exit status, or 128 + the number of the signal that ended it.
int end_status(int wait_status);

// A child process of the test, from its start (fork, posix_spawn, or g_spawn with G_SPAWN_DO_NOT_REAP_CHILD:
// nothing else may reap it) until its end has been checked. When the object goes, a child still running is killed
// and fails the test, and so does one that ended with nothing checking how, unless the test has failed already
// (a failed assertion that left its children behind).
class Child {
public:
    Child(pid_t pid, std::string name);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Whether it still runs; once it has ended it is reaped, and its status kept.
    bool running();

    // Sends the signal and waits up to `timeout` for the child to end: success only when it ended with `expected`
    // (0: it quits on the signal; 128 + the signal: the signal kills it). One still running then is killed.
    ::testing::AssertionResult end_by(int signal, std::chrono::milliseconds timeout, int expected = 0);
    // Waits up to `timeout` for the child to end by itself: success only when it ended with `expected`. One still
    // running then is killed.
    ::testing::AssertionResult ends_with(int expected, std::chrono::milliseconds timeout);
    // Waits up to `timeout` for the child to end by itself and answers its status, for a caller that hands it on
    // (a helper program's exit status). One still running then fails the test, is killed, and answers nothing.
    std::optional<int> status_within(std::chrono::milliseconds timeout);
    // Sends a signal whose outcome the test checks later: one the child handles and runs on after (the test
    // build's SIGUSR2), or a quit whose end is checked once something else was seen meanwhile (ends_with).
    void send(int signal);

    // What a failure says of the child besides how it ended (the end of its standard error, say).
    void describe_with(std::function<std::string()> details) { details_ = std::move(details); }

private:
    std::optional<int> await(std::chrono::milliseconds timeout);
    void kill_and_reap();
    ::testing::AssertionResult compare(int expected, const std::string& after);
    std::string who() const;

    pid_t pid_;
    std::string name_;
    std::optional<int> status_;
    // Why the status could not be read (not a child of this process, or reaped elsewhere).
    std::string unreadable_;
    bool checked_ = false;
    std::function<std::string()> details_;
};

// A process the test started through another one, which reaps it and notes how it ended (a copy of the
// application that the stand-in browser started): `noted` answers that status once it has been noted. Sends the
// signal and waits up to `timeout` for the note: success only when the process ended with `expected`. One whose
// end is not noted then is killed.
::testing::AssertionResult end_descendant(pid_t pid, const std::string& name, int signal,
                                          std::chrono::milliseconds timeout,
                                          const std::function<std::optional<int>()>& noted, int expected = 0);

}  // namespace mireva::test
