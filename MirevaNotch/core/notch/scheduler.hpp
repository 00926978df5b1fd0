// Delayed work on the main loop behind an interface, so the panel's timings run on virtual time in tests
// and on GLib timeouts in the application.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace mireva::native::notch {

// A pending piece of work. Cancelling it, or dropping the handle, guarantees the work never starts, even
// when that happens from inside other delayed work that the same loop turn dispatches.
class ScheduledTask {
public:
    virtual ~ScheduledTask() = default;
    virtual void cancel() = 0;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual std::unique_ptr<ScheduledTask> schedule(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// Runs work from the default GLib main context, the one the GTK main loop iterates.
class GLibScheduler final : public Scheduler {
public:
    std::unique_ptr<ScheduledTask> schedule(std::chrono::milliseconds delay, std::function<void()> work) override;
};

}  // namespace mireva::native::notch
