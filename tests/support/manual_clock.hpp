#pragma once
// A monotonic clock that only moves when the test moves it, for the account service's lifetimes (the 30 s
// token margin, the 600 s sign-in attempt) checked at their exact boundaries.

#include <chrono>
#include <mutex>

#include "account/clock.hpp"

namespace mireva::test {

class ManualClock final : public MonotonicClock {
public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    void set(time_point to) {
        std::lock_guard lock(mutex_);
        now_ = to;
    }

private:
    mutable std::mutex mutex_;
    time_point now_ = std::chrono::steady_clock::now();
};

}  // namespace mireva::test
