#include "runtime/runtime.hpp"

#include <algorithm>

namespace mireva::rt {

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(std::max<std::size_t>(1, blocking_threads)) {
    if (worker_threads == 0) worker_threads = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(worker_threads);
    for (std::size_t i = 0; i < worker_threads; ++i) {
        workers_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task<void> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr) {});
}

void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    blocking_.stop();
    blocking_.join();
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace mireva::rt
