#pragma once
// A quiet read of one credential store that outlives whoever waits for it. A Secret Service call cannot be
// abandoned once it has started, and one that has to start the service first can take the bus's whole
// activation limit (25 s and more), so a reader that stops waiting leaves the read running. Its answer is
// kept for the next reader of the same store, who then neither waits again nor queues a second read
// behind the first on the store's lock.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kernel/result.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

class CredentialStore;

class QuietStoreRead : public std::enable_shared_from_this<QuietStoreRead> {
public:
    using Answer = Result<std::optional<std::string>>;
    using Clock = std::chrono::steady_clock;
    // Told the answer when it arrives after a reader gave up on it, unless the read was dropped by then.
    // Runs once, on the thread that finished the read; it must not wait.
    using LateAnswer = std::function<void(const Answer&)>;

    // Starts `load_quietly` of the store on the run time's blocking pool. A read the run time never runs
    // (it is being taken down) answers the unavailable text. `patience` is how long, from the start, a reader
    // that waits only briefly waits for the answer.
    static std::shared_ptr<QuietStoreRead> start(rt::Runtime& runtime, std::shared_ptr<CredentialStore> store,
                                                 Clock::duration patience, LateAnswer late = {});

    QuietStoreRead(const QuietStoreRead&) = delete;
    QuietStoreRead& operator=(const QuietStoreRead&) = delete;
    // Wipes a secret that nobody took.
    ~QuietStoreRead();

    const std::shared_ptr<CredentialStore>& store() const { return store_; }
    Clock::time_point started() const { return started_; }
    Clock::duration patience() const { return patience_; }

    // A copy of the answer, waiting for it until `deadline` (none: as long as it takes). None when the
    // deadline came first; the read goes on. An answer already on its way is waited for past the deadline.
    // One reader at a time: the holder of the session lock.
    rt::Task<std::optional<Answer>> wait(std::optional<Clock::time_point> deadline);

    bool answered() const;
    // Whether a reader waits for the answer now.
    bool has_reader() const;

    // The read no longer stands for the store (its answer was taken, or the store was written or replaced
    // meanwhile): a late answer is then told to no one.
    void drop();

private:
    QuietStoreRead(std::shared_ptr<CredentialStore> store, Clock::duration patience, LateAnswer late);
    static rt::Task<void> run(rt::Runtime& runtime, std::shared_ptr<QuietStoreRead> self);
    void finish(Answer answer);
    void time_up();

    const std::shared_ptr<CredentialStore> store_;
    const Clock::time_point started_;
    const Clock::duration patience_;

    mutable std::mutex mutex_;
    std::optional<Answer> answer_;
    // Resumes the reader that waits now: true once the answer is there, false when its deadline came.
    std::optional<rt::OneShot<bool>::Sender> waiter_;
    bool gave_up_ = false;
    // The answer is in hand and only the late report stands before it is published.
    bool arriving_ = false;
    bool dropped_ = false;
    LateAnswer late_;
};

}  // namespace mireva
