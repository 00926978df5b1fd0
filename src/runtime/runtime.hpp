#pragma once
// The one asynchronous run time of the core: a multi-threaded scheduler for tasks (C++20 coroutines on
// standalone asio), timers, and a separate pool for blocking work (credential store, file work), so a task
// that waits for the network or for a lock never holds a thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "runtime/oneshot.hpp"

namespace mireva::rt {

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
public:
    // worker_threads 0 picks the number of processors (at least 2).
    explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return io_.get_executor(); }

    // Starts a detached task. Tasks report their own outcomes; an exception that escapes one is dropped.
    // Once a drain has begun, a new task is dropped unstarted (its arguments are destroyed, so an answer
    // channel it holds reports no answer).
    void spawn(Task<void> task);

    // The first step of taking the run time down while work is in flight: takes no new task, then waits until
    // every running task has ended or sleeps in `sleep_for` (a sleeper holds nothing that is in flight and
    // is dropped by `shutdown`). Whatever a task awaits must be ended first (transfers cancelled, the main
    // loop's posts refused), or the drain waits for it. False when tasks still run after `limit`.
    bool drain(std::chrono::milliseconds limit);

    // Runs f on the blocking pool and resumes on a worker; nullopt (false for void) when the pool could not
    // deliver an answer (it was stopped, or f threw).
    template <class F>
    auto blocking(F f) -> Task<
        std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, bool, std::optional<std::invoke_result_t<F&>>>>;

    // Stops the scheduler and joins every thread; unfinished tasks are dropped here, so their frames are
    // destroyed while what they refer to still exists, not when the run time itself goes away.
    void shutdown();

    // Runs a task to completion from a thread that is not a worker of this run time (tests, tools).
    template <class T>
    T block_on(Task<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }

private:
    // An io_context that can destroy its queued handlers (and the task frames they own) before it is destroyed.
    class Context : public asio::io_context {
    public:
        void drop_pending() { asio::execution_context::shutdown(); }
    };
    friend Task<void> sleep_for(std::chrono::steady_clock::duration duration);
    void task_ended();
    void sleeping_changed(int by);

    Context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
    asio::thread_pool blocking_;
    bool stopped_ = false;

    std::mutex tasks_mutex_;
    std::condition_variable tasks_changed_;
    std::size_t running_tasks_ = 0;
    std::size_t sleeping_tasks_ = 0;
    bool draining_ = false;
};

// Suspends the calling task for the duration.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

template <class F>
auto Runtime::blocking(F f) -> Task<
    std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, bool, std::optional<std::invoke_result_t<F&>>>> {
    // No structured bindings and no temporaries inside co_await here: GCC 12 miscompiles both in coroutines.
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        auto channel = OneShot<bool>::make();
        asio::post(blocking_, [f = std::move(f), sender = std::move(channel.first)]() mutable {
            try {
                f();
                sender.send(true);
            } catch (...) {
            }
        });
        auto receive = channel.second.recv();
        auto answer = co_await std::move(receive);
        co_return answer.value_or(false);
    } else {
        auto channel = OneShot<R>::make();
        asio::post(blocking_, [f = std::move(f), sender = std::move(channel.first)]() mutable {
            try {
                sender.send(f());
            } catch (...) {
            }
        });
        auto receive = channel.second.recv();
        auto answer = co_await std::move(receive);
        co_return answer;
    }
}

}  // namespace mireva::rt
