#pragma once
// A gate with exactly one permit, taken without waiting: a second taker is refused at once.

#include <atomic>
#include <optional>
#include <utility>

namespace mireva::rt {

class Gate {
public:
    class Permit {
    public:
        explicit Permit(Gate* gate) : gate_(gate) {}
        Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Permit& operator=(Permit&&) = delete;
        Permit(const Permit&) = delete;
        ~Permit() {
            if (gate_) gate_->taken_.store(false, std::memory_order_release);
        }

    private:
        Gate* gate_;
    };

    std::optional<Permit> try_acquire() {
        bool expected = false;
        if (!taken_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
        return std::optional<Permit>(std::in_place, this);
    }
    bool is_taken() const { return taken_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> taken_{false};
};

}  // namespace mireva::rt
