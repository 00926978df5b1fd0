#include <glib.h>

#include "notch/scheduler.hpp"

namespace mireva::native::notch {
namespace {

// Shared by the handle and the GLib source, so the work outlives a handle dropped while it runs.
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
    // Hold the state for the call: the work may drop its own handle.
    const auto state = *static_cast<std::shared_ptr<TimeoutState>*>(data);
    state->source = 0;
    if (state->work) state->work();
    return G_SOURCE_REMOVE;
}

void release_state(gpointer data) { delete static_cast<std::shared_ptr<TimeoutState>*>(data); }

}  // namespace

std::unique_ptr<ScheduledTask> GLibScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> work) {
    auto state = std::make_shared<TimeoutState>();
    state->work = std::move(work);
    const auto interval = static_cast<guint>(delay.count() < 0 ? 0 : delay.count());
    state->source = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, run_timeout,
                                       new std::shared_ptr<TimeoutState>(state), release_state);
    return std::make_unique<GLibTask>(std::move(state));
}

}  // namespace mireva::native::notch
