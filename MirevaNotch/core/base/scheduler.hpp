#pragma once
// Delayed main-thread work behind an interface, so the panel's timings, the launch timeline and the
// debounced placement save run on virtual time under test and on the GLib main loop in the application.

#include <chrono>
#include <functional>
#include <memory>

namespace mireva::native {

// A pending piece of work. Cancelling it, or dropping it, guarantees the work never starts, even when that
// happens from inside other delayed work that the same loop turn dispatches. Cancelling work that already
// ran does nothing.
class ScheduledTask {
public:
    virtual ~ScheduledTask() = default;
    virtual void cancel() = 0;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs work once on the main loop after delay.
    virtual std::unique_ptr<ScheduledTask> schedule(std::chrono::duration<double> delay,
                                                    std::function<void()> work) = 0;
    // Monotonic seconds.
    virtual double now() = 0;
};

// Runs work from the default GLib main context, the one the GTK main loop iterates, with the delay rounded
// to whole milliseconds.
class GLibScheduler final : public Scheduler {
public:
    std::unique_ptr<ScheduledTask> schedule(std::chrono::duration<double> delay, std::function<void()> work) override;
    double now() override;
};

// The one instance the panel, the launch presentation and window placement share.
GLibScheduler& main_loop_scheduler();

}  // namespace mireva::native
