#pragma once
// A credential store held in memory, for unit tests of the account logic. Its state is scripted: nothing
// saved, a saved secret, a store that is locked (a quiet read fails, an interactive one unlocks it), a store
// that fails every read, a save that fails. It counts every call.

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
        locked,       // load_quietly fails; load unlocks it (the user answered the prompt) and reads
        unavailable,  // every call fails, as with no Secret Service at all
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
    // The next `count` saves fail with the unavailable text and leave the secret as it was.
    void fail_saves(std::size_t count = 1);

    std::size_t load_calls() const;
    std::size_t quiet_load_calls() const;
    std::size_t save_calls() const;
    // Every secret a save stored, in order.
    std::vector<std::string> saved() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> secret_;
    Lock lock_ = Lock::unlocked;
    std::size_t failing_saves_ = 0;
    std::size_t load_calls_ = 0;
    std::size_t quiet_load_calls_ = 0;
    std::size_t save_calls_ = 0;
    std::vector<std::string> saved_;
};

}  // namespace mireva::test
