/*
 * Holds a credential store in memory for tests. One mutex guards the secret, the lock state, the
 * prompt answer and the counters. A second mutex and a condition variable gate only load_quietly.
 * load and save send a locked store through unlock_if_asked, which counts a prompt and then either
 * unlocks the store or fails. load_quietly waits at the gate before taking the main mutex, so a
 * held quiet read does not block the other calls or the test's setters.
 */
#include "support/memory_credential_store.hpp"

namespace mireva::test {

bool MemoryCredentialStore::unlock_if_asked() {
    // An unavailable store also returns true here, so load and save check for unavailable before
    // calling this.
    if (lock_ != Lock::locked) return true;
    // Each call on a locked store counts one prompt, whatever the answer.
    ++prompts_;
    if (prompt_answer_ == PromptAnswer::dismiss) return false;
    // An accepted prompt unlocks the store for later calls too, quiet reads included.
    lock_ = Lock::unlocked;
    return true;
}

Result<std::optional<std::string>> MemoryCredentialStore::load() {
    std::lock_guard lock(mutex_);
    ++load_calls_;
    // The counter goes up before the checks, so failed loads are counted as well.
    if (lock_ == Lock::unavailable || !unlock_if_asked()) return credential_store_unavailable();
    return secret_;
}

Result<std::optional<std::string>> MemoryCredentialStore::load_quietly() {
    {
        std::unique_lock hold(hold_mutex_);
        ++held_;
        // held_ counts the readers blocked here. Only hold_mutex_ is held while waiting, and the
        // store is read after release, so a reader sees changes made during the hold.
        hold_changed_.wait(hold, [this] { return !holding_; });
        --held_;
    }
    std::lock_guard lock(mutex_);
    ++quiet_load_calls_;
    // Both a locked and an unavailable store fail here without raising a prompt.
    if (lock_ != Lock::unlocked) return credential_store_unavailable();
    return secret_;
}

Result<void> MemoryCredentialStore::save(std::string_view secret) {
    std::lock_guard lock(mutex_);
    ++save_calls_;
    if (lock_ == Lock::unavailable) return credential_store_unavailable();
    // Like the Secret Service, saving into a locked store asks to unlock it first.
    if (!unlock_if_asked()) return credential_store_unavailable();
    // A scripted failure is used up only after the lock checks pass. It leaves secret_ and saved_
    // unchanged, though save_calls_ has already counted the call.
    if (failing_saves_ > 0) {
        --failing_saves_;
        return credential_store_unavailable();
    }
    secret_ = std::string(secret);
    saved_.push_back(*secret_);
    return success();
}

void MemoryCredentialStore::set_secret(std::optional<std::string> secret) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
}

std::optional<std::string> MemoryCredentialStore::secret() const {
    std::lock_guard lock(mutex_);
    return secret_;
}

void MemoryCredentialStore::set_lock(Lock lock_state) {
    std::lock_guard lock(mutex_);
    lock_ = lock_state;
}

MemoryCredentialStore::Lock MemoryCredentialStore::lock() const {
    std::lock_guard lock(mutex_);
    return lock_;
}

void MemoryCredentialStore::set_prompt_answer(PromptAnswer answer) {
    std::lock_guard lock(mutex_);
    prompt_answer_ = answer;
}

std::size_t MemoryCredentialStore::prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

void MemoryCredentialStore::fail_saves(std::size_t count) {
    std::lock_guard lock(mutex_);
    // Replaces the remaining count instead of adding to it.
    failing_saves_ = count;
}

void MemoryCredentialStore::hold_quiet_reads() {
    std::lock_guard hold(hold_mutex_);
    holding_ = true;
}

void MemoryCredentialStore::release_quiet_reads() {
    {
        std::lock_guard hold(hold_mutex_);
        holding_ = false;
    }
    // Notifies after the mutex is released, and wakes every waiting reader at once.
    hold_changed_.notify_all();
}

std::size_t MemoryCredentialStore::held_reads() const {
    std::lock_guard hold(hold_mutex_);
    return held_;
}

std::size_t MemoryCredentialStore::load_calls() const {
    std::lock_guard lock(mutex_);
    return load_calls_;
}

std::size_t MemoryCredentialStore::quiet_load_calls() const {
    std::lock_guard lock(mutex_);
    return quiet_load_calls_;
}

std::size_t MemoryCredentialStore::save_calls() const {
    std::lock_guard lock(mutex_);
    return save_calls_;
}

std::vector<std::string> MemoryCredentialStore::saved() const {
    std::lock_guard lock(mutex_);
    return saved_;
}

}  // namespace mireva::test
