// The native layer's worker thread (the page sketch's edge filter runs there): jobs run off the main thread in
// order and their results on the main loop; stopping it drops what has not begun, waits for what runs, joins
// the thread and hands nothing more to the main loop, so no job outlives the application.
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "launch/background_worker.hpp"

namespace mireva::native {
namespace {

using namespace std::chrono_literals;

// Whether the thread is still in the process's task list.
bool thread_listed(pid_t tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

// Set when the thread that marked it ends: its thread-local objects are destroyed as the thread exits, before a
// join of it returns.
struct ThreadEndMark {
    std::atomic<bool>* ended = nullptr;
    ~ThreadEndMark() {
        if (ended != nullptr) *ended = true;
    }
};
void mark_end_of_this_thread(std::atomic<bool>& ended) {
    thread_local ThreadEndMark mark;
    mark.ended = &ended;
}

// Dispatches what is due on the default main context, up to the limit, until done() holds.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return done();
}

void dispatch_everything_due() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(BackgroundWorker, RunsJobsOffTheMainThreadInOrderAndTheirResultsOnTheMainLoop) {
    BackgroundWorker worker;
    const auto main_thread = std::this_thread::get_id();
    std::vector<std::string> seen;
    std::vector<std::thread::id> job_threads;
    for (const char* name : {"first", "second", "third"}) {
        ASSERT_TRUE(worker.submit([&, name]() -> std::function<void()> {
            job_threads.push_back(std::this_thread::get_id());
            return [&, name] {
                EXPECT_EQ(std::this_thread::get_id(), main_thread);
                seen.emplace_back(name);
            };
        }));
    }
    ASSERT_TRUE(pump_until([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));
    ASSERT_EQ(job_threads.size(), 3u);
    for (const auto& id : job_threads) EXPECT_NE(id, main_thread);
}

TEST(BackgroundWorker, StopWaitsForTheRunningJobDropsTheRestJoinsItsThreadAndDeliversNothingMore) {
    // Before the worker, which joins its thread as it goes: the thread's end marks this.
    std::atomic<bool> worker_thread_ended{false};
    pid_t early_thread = 0, running_thread = 0;
    BackgroundWorker worker;
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    bool first_delivered = false, second_ran = false, early_delivered = false;
    std::atomic<bool> first_finished{false};

    // A job that finished before the stop, whose result still waits on the main loop.
    std::promise<void> early_done;
    ASSERT_TRUE(worker.submit([&]() -> std::function<void()> {
        early_thread = ::gettid();
        mark_end_of_this_thread(worker_thread_ended);
        early_done.set_value();
        return [&] { early_delivered = true; };
    }));
    ASSERT_EQ(early_done.get_future().wait_for(10s), std::future_status::ready) << "the first job never ran";
    ASSERT_TRUE(worker.submit([&, released]() -> std::function<void()> {
        running_thread = ::gettid();
        started.set_value();
        // Bounded, so that a test that failed before releasing it still ends (the worker's stop waits for it).
        released.wait_for(10s);
        first_finished = true;
        return [&] { first_delivered = true; };
    }));
    ASSERT_TRUE(worker.submit([&]() -> std::function<void()> {
        second_ran = true;
        return {};
    }));
    if (started.get_future().wait_for(10s) != std::future_status::ready) {
        release.set_value();
        FAIL() << "the second job never started";
    }
    EXPECT_EQ(running_thread, early_thread) << "the jobs ran on two threads";
    EXPECT_NE(running_thread, ::gettid());
    EXPECT_FALSE(worker_thread_ended);

    // stop() waits for the running job; it is released once the stop is under way.
    auto stopping = std::async(std::launch::async, [&] { worker.stop(); });
    EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout) << "stop() did not wait for the running job";
    release.set_value();
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    stopping.get();

    EXPECT_TRUE(first_finished) << "stop() returned before the running job ended";
    EXPECT_TRUE(worker_thread_ended) << "stop() returned before the worker's thread ended";
    // The kernel takes an ended thread out of the task list a moment after a join of it has returned.
    EXPECT_TRUE(pump_until([&] { return !thread_listed(running_thread); })) << "the worker's thread is still there";
    EXPECT_FALSE(second_ran) << "a job not begun ran after the stop";
    dispatch_everything_due();
    EXPECT_FALSE(first_delivered) << "a result reached the main loop after the stop";
    EXPECT_FALSE(early_delivered) << "a result queued before the stop ran after it";
    bool late_ran = false;
    EXPECT_FALSE(worker.submit([&]() -> std::function<void()> {
        late_ran = true;
        return {};
    }));
    EXPECT_FALSE(late_ran);
}

}  // namespace
}  // namespace mireva::native
