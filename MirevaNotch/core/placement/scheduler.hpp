#pragma once
// Delayed main-thread work behind an interface, so the launch timeline and the debounced placement save run
// in virtual time under test and on the GLib main loop in the application.

#include <cstdint>
#include <functional>

namespace mireva::native {

class Scheduler {
public:
    using Handle = std::uint64_t;  // 0 is never a live handle
    virtual ~Scheduler() = default;
    virtual Handle after(double seconds, std::function<void()> work) = 0;
    // Cancelling a handle that already ran or was cancelled does nothing.
    virtual void cancel(Handle handle) = 0;
    // Monotonic seconds.
    virtual double now() = 0;
};

}  // namespace mireva::native
