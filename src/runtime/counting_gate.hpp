#pragma once
// A gate with a fixed number of permits for coroutines: a taker waits (suspended, first come first served)
// until a permit is free. The permit goes back when its holder drops it, however the holder ends.

#include <cstddef>
#include <mutex>
#include <utility>

#include <asio/awaitable.hpp>

#include "runtime/turn_queue.hpp"

namespace mireva::rt {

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
        auto waiting = wait_for_turn(mutex_, waiters_, [this] {
            if (free_ == 0) return false;
            --free_;
            return true;
        });
        co_await std::move(waiting);
        co_return Permit(this);
    }

    std::size_t free_permits() const {
        std::lock_guard lock(mutex_);
        return free_;
    }

private:
    void give_back() {
        pass_turn(mutex_, waiters_, [this] { ++free_; });
    }

    mutable std::mutex mutex_;
    std::size_t free_;
    TurnQueue waiters_;
};

}  // namespace mireva::rt
