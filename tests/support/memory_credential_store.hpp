#pragma once
// A credential store held in memory, for unit tests of the account logic. Its state is scripted: nothing
// saved, a saved secret, a store that is locked, a store that fails every read, a save that fails. It counts
// every call. As with gnome-keyring, a quiet read of a locked store fails without asking anyone, while an
// interactive read and every save ask the user to unlock it: the answer the test scripted decides whether
// the call goes ahead (the store unlocked) or fails and leaves the store locked and unchanged.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/credential_store.hpp"

namespace mireva::test {

class MemoryCredentialStore final : public CredentialStore {
public:
    enum class Lock {
        unlocked,
        locked,       // load_quietly fails; load and save ask the user, as prompt_answer says
        unavailable,  // every call fails, as with no Secret Service at all
    };

    // What the user does with the unlock prompt of a locked store.
    enum class PromptAnswer {
        unlock,   // the store unlocks and the call goes ahead
        dismiss,  // the call fails with the unavailable text; the store stays locked
    };

    MemoryCredentialStore() = default;
    explicit MemoryCredentialStore(std::string secret) : secret_(std::move(secret)) {}

    Result<std::optional<std::string>> load() override;
    Result<std::optional<std::string>> load_quietly() override;
    Result<void> save(std::string_view secret) override;

    void set_secret(std::optional<std::string> secret);
    std::optional<std::string> secret() const;
    void set_lock(Lock lock);
    Lock lock() const;
    void set_prompt_answer(PromptAnswer answer);
    // How many unlock prompts the store raised.
    std::size_t prompts() const;
    // The next `count` saves fail with the unavailable text and leave the secret as it was.
    void fail_saves(std::size_t count = 1);
    // Quiet reads wait until released, as with a Secret Service that is still being started; then each
    // answers what the store holds at that moment.
    void hold_quiet_reads();
    void release_quiet_reads();
    // How many quiet reads wait now.
    std::size_t held_reads() const;

    std::size_t load_calls() const;
    std::size_t quiet_load_calls() const;
    std::size_t save_calls() const;
    // Every secret a save stored, in order.
    std::vector<std::string> saved() const;

private:
    // Called with the mutex held: whether a call that may unlock the store can go ahead.
    bool unlock_if_asked();

    mutable std::mutex mutex_;
    std::optional<std::string> secret_;
    Lock lock_ = Lock::unlocked;
    PromptAnswer prompt_answer_ = PromptAnswer::unlock;
    std::size_t prompts_ = 0;
    std::size_t failing_saves_ = 0;
    std::size_t load_calls_ = 0;
    std::size_t quiet_load_calls_ = 0;
    std::size_t save_calls_ = 0;
    std::vector<std::string> saved_;

    mutable std::mutex hold_mutex_;
    std::condition_variable hold_changed_;
    bool holding_ = false;
    std::size_t held_ = 0;
};

}  // namespace mireva::test
