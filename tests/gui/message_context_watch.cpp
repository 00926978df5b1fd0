/*
 * Counts, by thread, where the JavaScript contexts behind page message values are finalized. An
 * emission hook on the user content manager's reply-carrying message signal sees every emission,
 * takes the context of the message value and adds one weak reference to it. The weak notify counts
 * the finalization as on or off the main thread and drops the context from the watched set. The
 * mutex guards that set because a finalization may arrive on any thread. The destructor removes
 * the hook and every weak reference left, so no callback reaches a destroyed watch.
 */
#include "gui/message_context_watch.hpp"

namespace mireva::test {

MessageContextWatch::MessageContextWatch()
    : main_thread_(std::this_thread::get_id()),
      // The class defines its signals when it is first used.
      manager_class_(g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER)),
      signal_(g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER)),
      hook_(g_signal_add_emission_hook(signal_, 0, on_message, this, nullptr)) {}

MessageContextWatch::~MessageContextWatch() {
    g_signal_remove_emission_hook(signal_, hook_);
    {
        std::lock_guard lock(mutex_);
        for (JSCContext* context : watched_) g_object_weak_unref(G_OBJECT(context), on_finalized, this);
    }
    g_type_class_unref(manager_class_);
}

gboolean MessageContextWatch::on_message(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    auto* self = static_cast<MessageContextWatch*>(data);
    // values[0] is the emitting manager and values[1] the message value; with fewer values there
    // is nothing to watch, and returning TRUE keeps the hook installed.
    if (count < 2) return TRUE;
    JSCContext* context = jsc_value_get_context(JSC_VALUE(g_value_get_object(&values[1])));
    std::lock_guard lock(self->mutex_);
    // insert reports false for a context already watched, so each context gets one weak reference
    // however many messages it carries.
    if (self->watched_.insert(context).second) g_object_weak_ref(G_OBJECT(context), on_finalized, self);
    return TRUE;
}

void MessageContextWatch::on_finalized(gpointer data, GObject* context) {
    auto* self = static_cast<MessageContextWatch*>(data);
    ++(std::this_thread::get_id() == self->main_thread_ ? self->on_main_ : self->off_main_);
    std::lock_guard lock(self->mutex_);
    self->watched_.erase(reinterpret_cast<JSCContext*>(context));
}

::testing::AssertionResult MessageContextWatch::finalized_on_the_main_thread_only() const {
    std::size_t alive = 0;
    {
        std::lock_guard lock(mutex_);
        alive = watched_.size();
    }
    if (off_main_ > 0) {
        return ::testing::AssertionFailure()
               << off_main_ << " page message context(s) finalized off the main thread (" << on_main_ << " on it)";
    }
    if (on_main_ == 0) {
        return ::testing::AssertionFailure() << "no page message context was finalized (" << alive
                                             << " seen and still alive): the check of where they go could not fail";
    }
    return ::testing::AssertionSuccess() << on_main_ << " page message context(s) finalized, all on the main thread";
}

}  // namespace mireva::test
