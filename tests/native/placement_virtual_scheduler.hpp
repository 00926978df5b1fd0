#pragma once
// Virtual time for the native layer's timelines: work runs only when the test advances the clock, in time
// order, and work due at the same instant runs in the order it was scheduled.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <utility>

#include "placement/placement.hpp"
#include "placement/scheduler.hpp"

namespace mireva::native {
// Readable rectangles in failure messages.
inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}
}  // namespace mireva::native

namespace mireva::native::test {

class VirtualScheduler final : public Scheduler {
public:
    Handle after(double seconds, std::function<void()> work) override {
        const Handle h = ++next_;
        queue_.emplace(std::pair{now_ + seconds, h}, std::move(work));
        return h;
    }
    void cancel(Handle handle) override {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->first.second == handle) {
                queue_.erase(it);
                return;
            }
        }
    }
    double now() override { return now_; }

    // Runs everything due up to and including now + seconds.
    void advance(double seconds) { run_until(now_ + seconds); }
    void run_until(double when) {
        while (!queue_.empty() && queue_.begin()->first.first <= when + 1e-9) {
            auto node = queue_.extract(queue_.begin());
            now_ = std::max(now_, node.key().first);
            node.mapped()();
        }
        now_ = std::max(now_, when);
    }
    std::size_t pending() const { return queue_.size(); }

private:
    double now_ = 0;
    Handle next_ = 0;
    std::multimap<std::pair<double, Handle>, std::function<void()>> queue_;
};

}  // namespace mireva::native::test
