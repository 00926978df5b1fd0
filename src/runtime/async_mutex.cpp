#include "runtime/async_mutex.hpp"

#include "runtime/turn_queue.hpp"

namespace mireva::rt {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    auto waiting = wait_for_turn(mutex_, waiters_, [this] { return !std::exchange(locked_, true); });
    co_await std::move(waiting);
    co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
}

std::size_t AsyncMutex::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void AsyncMutex::unlock() {
    pass_turn(mutex_, waiters_, [this] { locked_ = false; });
}

}  // namespace mireva::rt
