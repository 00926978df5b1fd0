#pragma once
// Watches the JavaScript contexts WebKit makes for the values of page messages until each is finalized: a
// context must go on the main thread, as every JavaScriptCore object must. Finalized on another thread, it
// takes its virtual machine down there while the main thread runs JavaScriptCore, and WebKit may still hand
// the main thread a message in that context.

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

namespace mireva::test {

// Made and destroyed on the main thread.
class MessageContextWatch {
public:
    MessageContextWatch();
    ~MessageContextWatch();
    MessageContextWatch(const MessageContextWatch&) = delete;
    MessageContextWatch& operator=(const MessageContextWatch&) = delete;

    // Success when no context was finalized off the main thread and at least one was finalized on it: a watch
    // that saw no context go (a WebKit that keeps them longer, messages that never came) proves nothing, and
    // says so instead of passing.
    ::testing::AssertionResult finalized_on_the_main_thread_only() const;

private:
    static gboolean on_message(GSignalInvocationHint*, guint count, const GValue* values, gpointer data);
    static void on_finalized(gpointer data, GObject* context);

    std::thread::id main_thread_;
    gpointer manager_class_;
    guint signal_;
    gulong hook_;
    mutable std::mutex mutex_;
    std::set<JSCContext*> watched_;
    std::atomic<int> on_main_{0};
    std::atomic<int> off_main_{0};
};

}  // namespace mireva::test
