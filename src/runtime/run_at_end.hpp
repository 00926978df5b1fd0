#pragma once
// Runs a closure once, when its owner goes. Passed by value into a task, it runs when the task's frame is
// destroyed, however the task ended, also unstarted when the run time takes no more work: whoever waits for
// what the task would have answered is always told.

#include <functional>
#include <utility>

namespace mireva::rt {

class RunAtEnd {
public:
    explicit RunAtEnd(std::function<void()> last) : last_(std::move(last)) {}
    RunAtEnd(RunAtEnd&& other) noexcept : last_(std::exchange(other.last_, nullptr)) {}
    RunAtEnd(const RunAtEnd&) = delete;
    RunAtEnd& operator=(const RunAtEnd&) = delete;
    RunAtEnd& operator=(RunAtEnd&&) = delete;
    ~RunAtEnd() {
        if (last_) last_();
    }

private:
    std::function<void()> last_;
};

}  // namespace mireva::rt
