#pragma once
// Main-loop sources and frame-clock ticks with an owner: dropping or cancelling one means its work never runs
// again, even when it was already due in the same loop turn. The work may drop its own owner while it runs.

#include <chrono>
#include <functional>
#include <memory>

#include <gtk/gtk.h>

namespace mireva::gtk {

class Source {
public:
    Source() = default;
    // Runs work once, when the loop has nothing of a higher priority to do.
    static Source idle(int priority, std::function<void()> work);
    // Runs work once, after delay.
    static Source timeout(std::chrono::milliseconds delay, std::function<void()> work);
    // Calls ready whenever the descriptor meets condition; ready returning false ends the source.
    static Source fd(int fd, GIOCondition condition, std::function<bool()> ready);
    // Calls work on each delivery of a Unix signal (SIGTERM, SIGINT...), from the main loop.
    static Source unix_signal(int signal, std::function<void()> work);

    Source(Source&&) noexcept = default;
    Source& operator=(Source&& other) noexcept;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { cancel(); }

    // Attached and not yet finished. A run-once source is no longer active while its work runs.
    bool active() const;
    void cancel();

    struct State;

private:
    explicit Source(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Runs work once, soon, with no owner to cancel it: the function is destroyed with the source, run or not.
// Safe to call from any thread.
void run_soon(int priority, std::function<void()> work);

// A widget's frame-clock tick: tick runs once per frame until it returns false or this is dropped; a widget
// that goes first ends it too.
class TickCallback {
public:
    TickCallback() = default;
    TickCallback(GtkWidget* widget, std::function<bool(GdkFrameClock*)> tick);
    TickCallback(TickCallback&&) noexcept = default;
    TickCallback& operator=(TickCallback&& other) noexcept;
    TickCallback(const TickCallback&) = delete;
    TickCallback& operator=(const TickCallback&) = delete;
    ~TickCallback() { cancel(); }

    bool active() const;
    void cancel();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace mireva::gtk
