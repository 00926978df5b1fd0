#include "runtime/async_mutex.hpp"

#include "runtime/turn_queue.hpp"

namespace mireva::rt {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    // A free lock is taken at once, without a trip through the scheduler. It is free only while nobody
    // waits (an unlock hands it straight to the first waiter), so this never jumps the queue.
    if (auto free = try_lock()) co_return std::move(*free);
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
