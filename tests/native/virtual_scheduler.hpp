// A scheduler on virtual time: delayed work runs only when a test advances the clock, in due order, with
// the clock set to each task's due time while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "notch/scheduler.hpp"

namespace mireva::native::notch::virtual_time {

class VirtualScheduler final : public Scheduler {
public:
    std::unique_ptr<ScheduledTask> schedule(std::chrono::milliseconds delay, std::function<void()> work) override {
        auto entry = std::make_shared<Entry>();
        entry->work = std::move(work);
        queue_.emplace(std::make_pair(now_ + delay, next_++), entry);
        return std::make_unique<Handle>(entry);
    }

    void advance(std::chrono::milliseconds by) {
        const auto until = now_ + by;
        while (!queue_.empty() && queue_.begin()->first.first <= until) {
            const auto it = queue_.begin();
            now_ = it->first.first;
            const auto entry = it->second;
            queue_.erase(it);
            if (entry->cancelled) continue;
            entry->cancelled = true;  // ran: a later cancel is a no-op
            entry->work();
        }
        now_ = until;
    }

    std::chrono::milliseconds now() const { return now_; }

    // Work that is neither cancelled nor run yet.
    int pending() const {
        int count = 0;
        for (const auto& item : queue_) count += item.second->cancelled ? 0 : 1;
        return count;
    }

private:
    struct Entry {
        std::function<void()> work;
        bool cancelled = false;
    };
    class Handle final : public ScheduledTask {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~Handle() override { cancel(); }
        void cancel() override { entry_->cancelled = true; }

    private:
        std::shared_ptr<Entry> entry_;
    };

    std::chrono::milliseconds now_{0};
    std::uint64_t next_ = 0;
    std::multimap<std::pair<std::chrono::milliseconds, std::uint64_t>, std::shared_ptr<Entry>> queue_;
};

}  // namespace mireva::native::notch::virtual_time
