/*
 * Reaps the test's child processes with waitpid and turns each wait status into one number, the
 * exit status or 128 + the signal, which the checks compare with what the test expects. Once
 * running() has reaped the child, Child keeps that number, or why it could not be read, and
 * answers from that record without waiting again. end_by, ends_with and status_within poll through
 * await, and on a timeout they kill and reap the child and fail. Each of them marks the end
 * checked, and the destructor reads that mark. end_descendant does the same for a process another
 * program reaps, polling the caller's noted instead of waitpid.
 */
#include "support/child_end.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace mireva::test {

namespace {

using Clock = std::chrono::steady_clock;
// Interval between polls in await and in end_descendant's note_within.
constexpr std::chrono::milliseconds kPoll{20};
// How long a killed process may take to be gone: SIGKILL cannot be caught, so only a process stuck in the
// kernel takes longer.
constexpr std::chrono::seconds kKilledWithin{10};

// sigabbrev_np answers null for a number with no abbreviation: 15 gives "SIGTERM", an unknown
// number gives "signal N".
std::string signal_name(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

// "status 134 after SIGTERM (signal 6: Aborted)": what a status above 128 means comes last.
std::string describe(int status, const std::string& after = "") {
    std::string text = "status " + std::to_string(status) + after;
    // The NSIG bound keeps strsignal within real signals; a plain exit status of 134 is explained
    // the same way as abort's 128 + 6.
    if (status > 128 && status < 128 + NSIG) {
        text += " (signal " + std::to_string(status - 128) + ": " + strsignal(status - 128) + ")";
    }
    return text;
}

}  // namespace

// exit(3) gives 3; a kill by SIGKILL (9) gives 137.
int end_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

Child::Child(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}

Child::~Child() {
    // Read before anything below can add a failure; the kill still happens after an earlier
    // failure, only the extra report is skipped.
    const bool failed_already = ::testing::Test::HasFailure();
    if (running()) {
        kill_and_reap();
        if (!failed_already) {
            ADD_FAILURE() << who() << " was still running when its test was done with it, and was killed: "
                          << "a test ends each child it starts and checks how it ended";
        }
    } else if (!checked_ && !failed_already) {
        ADD_FAILURE() << who() << " ended with "
                      << (status_ ? describe(*status_) : "an end that could not be read (" + unreadable_ + ")")
                      << ", which nothing checked";
    }
}

bool Child::running() {
    // After the reap the pid may belong to another process, so it is never waited on again.
    if (status_ || !unreadable_.empty()) return false;
    int wait_status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid_, &wait_status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // WNOHANG answers 0 while the child still runs; EINTR is retried above.
    if (result == 0) return true;
    if (result == pid_) {
        status_ = end_status(wait_status);
    } else {
        // Any other result (ECHILD, say) is kept, and from then on running() answers false.
        unreadable_ = std::string("waitpid: ") + std::strerror(errno);
    }
    return false;
}

// Answers nullopt on a timeout and also when the end could not be read; callers tell the two apart
// by unreadable_.
std::optional<int> Child::await(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running()) {
        // The deadline is checked only after a poll, so a zero timeout still polls once.
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kPoll);
    }
    return status_;
}

void Child::kill_and_reap() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int wait_status = 0;
    while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
    }
    status_ = end_status(wait_status);
}

std::string Child::who() const { return name_ + " (process " + std::to_string(pid_) + ")"; }

::testing::AssertionResult Child::compare(int expected, const std::string& after) {
    checked_ = true;
    // A missing status never equals expected, so the unreadable case falls through to the failure.
    if (status_ == expected) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << who() << " ";
    if (!status_) {
        failure << "ended" << after << ", and how could not be read (" << unreadable_ << ")";
    } else {
        failure << "ended with " << describe(*status_, after) << ", not with " << describe(expected);
    }
    if (details_) failure << "\n" << details_();
    return failure;
}

::testing::AssertionResult Child::end_by(int signal, std::chrono::milliseconds timeout, int expected) {
    const std::string after = " after " + signal_name(signal);
    // A child that already ended is not signalled, because its pid may already name another
    // process.
    if (!running()) return compare(expected, " before it was sent " + signal_name(signal));
    ::kill(pid_, signal);
    if (await(timeout)) return compare(expected, after);
    kill_and_reap();
    // Marked here because kill_and_reap does not mark it, and the destructor would report the
    // child a second time.
    checked_ = true;
    auto failure = ::testing::AssertionFailure()
                   << who() << " was still running " << timeout.count() << " ms" << after << ", and was killed";
    if (details_) failure << "\n" << details_();
    return failure;
}

::testing::AssertionResult Child::ends_with(int expected, std::chrono::milliseconds timeout) {
    // An unreadable end goes to compare, which reports the reason instead of killing a pid that is
    // already gone.
    if (await(timeout) || !unreadable_.empty()) return compare(expected, "");
    kill_and_reap();
    checked_ = true;
    auto failure = ::testing::AssertionFailure()
                   << who() << " had not ended by itself " << timeout.count()
                   << " ms on, and was killed (it was to end with " << describe(expected) << ")";
    if (details_) failure << "\n" << details_();
    return failure;
}

std::optional<int> Child::status_within(std::chrono::milliseconds timeout) {
    checked_ = true;
    // A status read within the limit is handed on unchecked; the caller judges it.
    if (const auto status = await(timeout)) return status;
    if (!unreadable_.empty()) {
        ADD_FAILURE() << who() << " ended, and how could not be read (" << unreadable_ << ")";
        return std::nullopt;
    }
    kill_and_reap();
    ADD_FAILURE() << who() << " had not ended by itself " << timeout.count() << " ms on, and was killed"
                  << (details_ ? "\n" + details_() : std::string());
    return std::nullopt;
}

void Child::send(int signal) {
    // Only an unreaped child is signalled.
    if (running()) ::kill(pid_, signal);
}

::testing::AssertionResult end_descendant(pid_t pid, const std::string& name, int signal,
                                          std::chrono::milliseconds timeout,
                                          const std::function<std::optional<int>()>& noted, int expected) {
    const std::string who = name + " (process " + std::to_string(pid) + ")";
    const auto note_within = [&](std::chrono::milliseconds wait) {
        const auto deadline = Clock::now() + wait;
        for (;;) {
            if (const auto status = noted()) return status;
            if (Clock::now() >= deadline) return std::optional<int>();
            std::this_thread::sleep_for(kPoll);
        }
    };
    // Asked first: a process already noted as ended is not signalled.
    std::optional<int> status = noted();
    const std::string after = status ? " before it was sent " + signal_name(signal) : " after " + signal_name(signal);
    if (!status) {
        // Until its end is noted its parent has not reaped it, so the number still names this process.
        ::kill(pid, signal);
        status = note_within(timeout);
    }
    if (!status) {
        ::kill(pid, SIGKILL);
        note_within(kKilledWithin);
        return ::testing::AssertionFailure()
               << who << " was still running " << timeout.count() << " ms" << after << ", and was killed";
    }
    if (*status == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << who << " ended with " << describe(*status, after) << ", not with "
                                         << describe(expected);
}

}  // namespace mireva::test
