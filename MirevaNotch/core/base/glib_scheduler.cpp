/*
 * Implements the scheduler on GLib timeouts. Each scheduled job gets a shared state holding the
 * work and its source id. One reference belongs to the returned task and another is owned by the
 * GLib source until release_state drops it when the source is destroyed. The callback clears the
 * source id before running the work, so a cancel from inside that work does not remove a source
 * GLib is already finishing.
 */
#include <glib.h>

#include <algorithm>
#include <cmath>

#include "base/scheduler.hpp"

namespace mireva::native {
namespace {

// Shared by the task and the GLib source, so the work outlives a task dropped while it runs.
struct TimeoutState {
    std::function<void()> work;
    guint source = 0;
};

class GLibTask final : public ScheduledTask {
public:
    explicit GLibTask(std::shared_ptr<TimeoutState> state) : state_(std::move(state)) {}
    ~GLibTask() override { cancel(); }
    void cancel() override {
        if (state_->source != 0) {
            g_source_remove(state_->source);
            state_->source = 0;
        }
    }

private:
    std::shared_ptr<TimeoutState> state_;
};

gboolean run_timeout(gpointer data) {
    // Hold the state for the call: the work may drop its own task.
    const auto state = *static_cast<std::shared_ptr<TimeoutState>*>(data);
    state->source = 0;
    if (state->work) state->work();
    return G_SOURCE_REMOVE;
}

void release_state(gpointer data) { delete static_cast<std::shared_ptr<TimeoutState>*>(data); }

}  // namespace

std::unique_ptr<ScheduledTask> GLibScheduler::schedule(std::chrono::duration<double> delay,
                                                       std::function<void()> work) {
    auto state = std::make_shared<TimeoutState>();
    state->work = std::move(work);
    // Seconds become rounded milliseconds, so 0.0154 s gives 15 ms. Negative or NaN delays give 0,
    // and huge delays saturate at G_MAXUINT before the cast.
    const double rounded = std::round(delay.count() * 1000);
    const double milliseconds = rounded > 0 ? std::min(rounded, static_cast<double>(G_MAXUINT)) : 0;
    state->source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds), run_timeout,
                                       new std::shared_ptr<TimeoutState>(state), release_state);
    return std::make_unique<GLibTask>(std::move(state));
}

double GLibScheduler::now() { return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC; }

GLibScheduler& main_loop_scheduler() {
    static GLibScheduler instance;
    return instance;
}

}  // namespace mireva::native
