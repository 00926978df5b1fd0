// A scheduler on virtual time: delayed work runs only when a test advances the clock, in due order, work due
// at the same instant in the order it was scheduled, with the clock set to each task's due time while it runs.
// The clock counts whole nanoseconds, so that steps of 100ms and a run to 5.3899 s both land exactly.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "base/scheduler.hpp"

namespace mireva::native::test {

class VirtualScheduler final : public Scheduler {
public:
    std::unique_ptr<ScheduledTask> schedule(std::chrono::duration<double> delay, std::function<void()> work) override {
        auto entry = std::make_shared<Entry>();
        entry->work = std::move(work);
        queue_.emplace(std::make_pair(now_ + nanoseconds(delay.count()), next_++), entry);
        return std::make_unique<Task>(entry);
    }
    double now() override { return static_cast<double>(now_) / 1e9; }

    // Runs everything due up to and including now + by.
    void advance(std::chrono::duration<double> by) { run_to(now_ + nanoseconds(by.count())); }
    void advance(double seconds) { run_to(now_ + nanoseconds(seconds)); }
    // Runs everything due up to and including the given time in seconds.
    void run_until(double seconds) { run_to(nanoseconds(seconds)); }

    // Work that is neither cancelled nor run yet.
    std::size_t pending() const {
        return static_cast<std::size_t>(
            std::count_if(queue_.begin(), queue_.end(), [](const auto& item) { return !item.second->cancelled; }));
    }

private:
    struct Entry {
        std::function<void()> work;
        bool cancelled = false;
    };
    class Task final : public ScheduledTask {
    public:
        explicit Task(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~Task() override { cancel(); }
        void cancel() override { entry_->cancelled = true; }

    private:
        std::shared_ptr<Entry> entry_;
    };

    static std::int64_t nanoseconds(double seconds) { return std::llround(seconds * 1e9); }

    void run_to(std::int64_t until) {
        while (!queue_.empty() && queue_.begin()->first.first <= until) {
            const auto it = queue_.begin();
            now_ = std::max(now_, it->first.first);
            const auto entry = it->second;  // keeps the work alive while it drops its own task
            queue_.erase(it);
            if (entry->cancelled) continue;
            entry->cancelled = true;  // ran: a later cancel is a no-op
            entry->work();
        }
        now_ = std::max(now_, until);
    }

    std::int64_t now_ = 0;
    std::uint64_t next_ = 0;
    std::multimap<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<Entry>> queue_;
};

}  // namespace mireva::native::test
