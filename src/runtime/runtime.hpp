#pragma once
// The one asynchronous run time of the core: a multi-threaded scheduler for tasks (C++20 coroutines on
// standalone asio), timers, and a separate pool for blocking work (credential store, file work), so a task
// that waits for the network or for a lock never holds a thread.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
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
#include <asio/thread_pool.hpp>
#include <asio/this_coro.hpp>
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
    void spawn(Task<void> task);

    // Runs f on the blocking pool and resumes on a worker; nullopt (false for void) when the pool could not
    // deliver an answer (it was stopped, or f threw).
    template <class F>
    auto blocking(F f) -> Task<std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, bool,
                                                  std::optional<std::invoke_result_t<F&>>>>;

    // Stops the scheduler and joins every thread; unfinished tasks are dropped.
    void shutdown();

    // Runs a task to completion from a thread that is not a worker of this run time (tests, tools).
    template <class T>
    T block_on(Task<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
    asio::thread_pool blocking_;
    bool stopped_ = false;
};

// Suspends the calling task for the duration.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

template <class F>
auto Runtime::blocking(F f) -> Task<std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, bool,
                                                       std::optional<std::invoke_result_t<F&>>>> {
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
