#pragma once
// A gate with a fixed number of permits for coroutines: a taker waits (suspended, first come first served)
// until a permit is free. The permit goes back when its holder drops it, however the holder ends.

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/unique_function.hpp"

namespace mireva {

class CountingGate {
public:
    class Permit {
    public:
        Permit() = default;
        explicit Permit(CountingGate* gate) : gate_(gate) {}
        Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                gate_ = std::exchange(other.gate_, nullptr);
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }
        void release() {
            if (gate_) std::exchange(gate_, nullptr)->give_back();
        }

    private:
        CountingGate* gate_ = nullptr;
    };

    explicit CountingGate(std::size_t permits) : free_(permits) {}
    CountingGate(const CountingGate&) = delete;
    CountingGate& operator=(const CountingGate&) = delete;

    asio::awaitable<Permit> acquire() {
        auto wait = asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto handler) {
                std::unique_lock lock(mutex_);
                if (free_ > 0) {
                    --free_;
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
        co_return Permit(this);
    }

    std::size_t free_permits() const {
        std::lock_guard lock(mutex_);
        return free_;
    }

private:
    void give_back() {
        rt::UniqueFunction<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (waiters_.empty()) {
                ++free_;
                return;
            }
            // The permit passes straight to the first waiter, so nobody can barge in between.
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();
    }

    mutable std::mutex mutex_;
    std::size_t free_;
    std::deque<rt::UniqueFunction<void()>> waiters_;
};

}  // namespace mireva
