/*
 * Wraps GLib main-loop sources and GTK tick callbacks in handles that cancel on request and report
 * whether they are still live. Each source's state is shared between the handle and a heap-held
 * shared pointer that GLib owns as callback data, and GLib's destroy notify deletes that pointer.
 * One dispatch function serves idle, timeout, fd and Unix signal sources, with a flag choosing
 * one-shot or repeating. `attached` is the single record of liveness that dispatch, release and
 * cancel all read and clear.
 */
#include "gtk/source.hpp"

#include <atomic>
#include <utility>

#include <glib-unix.h>

namespace mireva::gtk {

// GLib holds a shared pointer of its own as the callback's data, released by the destroy notify: the state (and
// the work, with what it captures) outlives an owner dropped while the work runs.
struct Source::State {
    // For one-shot sources the return value is ignored.
    std::function<bool()> work;  // false: the source is done
    bool once = false;
    // Cleared by whichever of dispatch, release or cancel ends the source first; the others then
    // skip their work.
    std::atomic<bool> attached{true};
    // The id from the g_*_add_full call, needed by cancel for g_source_remove.
    guint id = 0;
};

namespace {

using SharedState = std::shared_ptr<Source::State>;

gboolean dispatch(gpointer data) {
    Source::State& state = **static_cast<SharedState*>(data);
    // Guards against a dispatch after the source has already been marked ended.
    if (!state.attached) return G_SOURCE_REMOVE;
    if (state.once) {
        state.attached = false;                   // the work may start another source in the same owner
        const auto work = std::move(state.work);  // destroyed once it has run, owner or not
        work();
        return G_SOURCE_REMOVE;
    }
    // Repeating work keeps the source while it returns true; on false its captures are released at
    // once, not when the owner goes.
    if (state.work()) return G_SOURCE_CONTINUE;
    state.attached = false;
    state.work = nullptr;
    return G_SOURCE_REMOVE;
}

void release(gpointer data) {
    auto* state = static_cast<SharedState*>(data);
    (*state)->attached = false;
    delete state;
}

template <class Attach>
SharedState start(std::function<bool()> work, bool once, Attach attach) {
    auto state = std::make_shared<Source::State>();
    state->work = std::move(work);
    state->once = once;
    // GLib takes its own reference here through the new SharedState; the returned copy is the
    // handle's.
    state->id = attach(new SharedState(state));
    return state;
}

}  // namespace

Source Source::idle(int priority, std::function<void()> work) {
    // The comma expression runs the work and then yields false, only to fit the bool() type, since
    // one-shot dispatch ignores the result.
    return Source(start([work = std::move(work)] { return work(), false; }, true,
                        [priority](SharedState* data) { return g_idle_add_full(priority, dispatch, data, release); }));
}

Source Source::timeout(std::chrono::milliseconds delay, std::function<void()> work) {
    // A negative delay is clamped to 0; for example -5 ms becomes an interval of 0, which fires as
    // soon as the loop runs default-priority sources.
    const auto interval = static_cast<guint>(delay.count() > 0 ? delay.count() : 0);
    return Source(start([work = std::move(work)] { return work(), false; }, true,
                        [interval](SharedState* data) {
                            return g_timeout_add_full(G_PRIORITY_DEFAULT, interval, dispatch, data, release);
                        }));
}

Source Source::fd(int fd, GIOCondition condition, std::function<bool()> ready) {
    return Source(start(std::move(ready), false, [fd, condition](SharedState* data) {
        // The fd callback's signature differs from GSourceFunc, so the lambda drops the fd and
        // condition and forwards only the data; `ready` returning false stops the watch.
        return g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, fd, condition,
            [](gint, GIOCondition, gpointer state) -> gboolean { return dispatch(state); }, data, release);
    }));
}

Source Source::unix_signal(int signal, std::function<void()> work) {
    // Yields true so that the signal source stays attached and runs on every delivery until
    // cancelled.
    return Source(start([work = std::move(work)] { return work(), true; }, false,
                        [signal](SharedState* data) {
                            return g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, dispatch, data, release);
                        }));
}

Source& Source::operator=(Source&& other) noexcept {
    if (this != &other) {
        cancel();
        // The current source is cancelled before taking over the other's, and the moved-from
        // handle is left empty.
        state_ = std::move(other.state_);
    }
    return *this;
}

// False after a one-shot has run, after repeating work returned false, after cancel, or once GLib
// released the source.
bool Source::active() const { return state_ != nullptr && state_->attached; }

void Source::cancel() {
    if (state_ == nullptr) return;
    SharedState state = std::exchange(state_, nullptr);
    // exchange makes only the first caller that finds the source live remove it; if dispatch or
    // release already ended it, the id may already be gone, so nothing is removed. The removal
    // triggers release, which drops GLib's reference.
    if (state->attached.exchange(false)) g_source_remove(state->id);
}

// Fire-and-forget, with no handle and so no way to cancel; the function is heap-held and deleted
// by the destroy notify after its single run.
void run_soon(int priority, std::function<void()> work) {
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct TickCallback::State {
    std::function<bool(GdkFrameClock*)> tick;
    GtkWidget* widget = nullptr;  // a weak pointer: null once the widget is gone
    bool attached = true;
    guint id = 0;
};

namespace {

using SharedTick = std::shared_ptr<TickCallback::State>;

gboolean on_tick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    TickCallback::State& state = **static_cast<SharedTick*>(data);
    // A tick arriving after the callback was marked ended removes itself without calling `tick`.
    if (!state.attached) return G_SOURCE_REMOVE;
    if (state.tick(clock)) return G_SOURCE_CONTINUE;
    // Returning G_SOURCE_REMOVE makes GTK drop the callback and call release_tick.
    state.attached = false;
    return G_SOURCE_REMOVE;
}

void release_tick(gpointer data) {
    auto* shared = static_cast<SharedTick*>(data);
    TickCallback::State& state = **shared;
    state.attached = false;
    // The weak pointer lives inside State, which may be freed once the last shared pointer goes,
    // so it is removed while the widget is still alive.
    if (state.widget != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(state.widget), reinterpret_cast<gpointer*>(&state.widget));
        state.widget = nullptr;
    }
    delete shared;
}

}  // namespace

// `widget` must not be null, since G_OBJECT and the weak pointer need a live object.
TickCallback::TickCallback(GtkWidget* widget, std::function<bool(GdkFrameClock*)> tick)
    : state_(std::make_shared<State>()) {
    state_->tick = std::move(tick);
    state_->widget = widget;
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&state_->widget));
    // GTK holds its own shared pointer as data, which release_tick deletes.
    state_->id = gtk_widget_add_tick_callback(widget, on_tick, new SharedTick(state_), release_tick);
}

TickCallback& TickCallback::operator=(TickCallback&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

// Also false once the widget has been finalized, even if the callback never ended on its own.
bool TickCallback::active() const { return state_ != nullptr && state_->attached && state_->widget != nullptr; }

void TickCallback::cancel() {
    if (state_ == nullptr) return;
    SharedTick state = std::exchange(state_, nullptr);
    // Already ended by the tick returning false or by release_tick, so there is nothing to remove.
    if (!state->attached) return;
    state->attached = false;
    // A finalized widget took its tick callbacks with it, so only a live widget is asked to remove
    // the callback.
    if (state->widget != nullptr) gtk_widget_remove_tick_callback(state->widget, state->id);
}

}  // namespace mireva::gtk
