#include "runtime/async_mutex.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace mireva::rt {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    auto wait = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            std::unique_lock lock(mutex_);
            if (!locked_) {
                locked_ = true;
                lock.unlock();
                auto ex = asio::get_associated_executor(handler);
                asio::post(ex, std::move(handler));
                return;
            }
            waiters_.emplace_back([h = std::move(handler)]() mutable {
                auto ex = asio::get_associated_executor(h);
                asio::post(ex, std::move(h));
            });
        },
        asio::use_awaitable);
    co_await std::move(wait);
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
    UniqueFunction<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        // Ownership passes straight to the next waiter, so nobody can barge in between.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();
}

}  // namespace mireva::rt
