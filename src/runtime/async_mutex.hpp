#pragma once
// A first-come-first-served mutex for coroutines. It may be held across network waits; whoever waits for it
// suspends instead of blocking a thread. Never wait for it on the main thread.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "runtime/unique_function.hpp"

namespace mireva::rt {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        bool owns_lock() const noexcept { return mutex_ != nullptr; }
        void release() {
            if (mutex_) std::exchange(mutex_, nullptr)->unlock();
        }

    private:
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    asio::awaitable<Guard> lock();
    std::optional<Guard> try_lock();
    // How many lock() calls are suspended waiting; lets a caller tell that its waiters have queued up.
    std::size_t waiting() const;

private:
    void unlock();

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<UniqueFunction<void()>> waiters_;
};

}  // namespace mireva::rt
