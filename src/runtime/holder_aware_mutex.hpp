#pragma once
// A plain mutex that knows whether the calling thread holds it. Work on the main thread runs code of other
// features synchronously (a posted closure runs at once there, and GTK reports some window changes from inside
// the call that caused them), so a step can come back to a lock its own thread already holds. Locking a
// std::mutex again, even with try_lock, is undefined; such a step asks `held_by_this_thread` first.

#include <atomic>
#include <mutex>
#include <thread>

namespace mireva::rt {

class HolderAwareMutex {
public:
    void lock() {
        mutex_.lock();
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() {
        holder_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    // Only the holder itself ever stores its own id here, so a true answer cannot come from another thread.
    bool held_by_this_thread() const { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> holder_{};
};

}  // namespace mireva::rt
