#pragma once
// The monotonic clock the account service measures token lifetimes and sign-in attempts with. Tests hand
// the service a clock they move by hand, so the 30 s token margin and the 600 s attempt lifetime are
// checked at their exact boundaries without sleeping.

#include <chrono>
#include <memory>

namespace mireva {

class MonotonicClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~MonotonicClock() = default;
    virtual time_point now() const = 0;
};

class SteadyClock final : public MonotonicClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

inline std::shared_ptr<const MonotonicClock> steady_clock() {
    static const auto clock = std::make_shared<const SteadyClock>();
    return clock;
}

}  // namespace mireva
