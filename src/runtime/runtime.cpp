#include "runtime/runtime.hpp"

#include <algorithm>
#include <unordered_map>

namespace mireva::rt {

namespace {

// Which run time a context belongs to, so that `sleep_for`, which knows only its executor, can tell its run
// time that the task is asleep. Contexts that are not a run time's (a test's own io_context) are absent.
std::mutex runtimes_mutex;
std::unordered_map<const asio::execution_context*, Runtime*> runtimes;

Runtime* runtime_of(const asio::execution_context& context) {
    std::lock_guard lock(runtimes_mutex);
    auto found = runtimes.find(&context);
    return found == runtimes.end() ? nullptr : found->second;
}

}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(std::max<std::size_t>(1, blocking_threads)) {
    {
        std::lock_guard lock(runtimes_mutex);
        runtimes[&io_] = this;
    }
    if (worker_threads == 0) worker_threads = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(worker_threads);
    for (std::size_t i = 0; i < worker_threads; ++i) {
        workers_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() {
    shutdown();
    std::lock_guard lock(runtimes_mutex);
    runtimes.erase(&io_);
}

void Runtime::spawn(Task<void> task) {
    {
        std::lock_guard lock(tasks_mutex_);
        if (draining_ || stopped_) return;
        ++running_tasks_;
    }
    asio::co_spawn(io_, std::move(task), [this](std::exception_ptr) { task_ended(); });
}

void Runtime::task_ended() {
    {
        std::lock_guard lock(tasks_mutex_);
        --running_tasks_;
    }
    tasks_changed_.notify_all();
}

void Runtime::sleeping_changed(int by) {
    {
        std::lock_guard lock(tasks_mutex_);
        sleeping_tasks_ = by > 0 ? sleeping_tasks_ + 1 : sleeping_tasks_ - 1;
    }
    tasks_changed_.notify_all();
}

bool Runtime::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(tasks_mutex_);
    draining_ = true;
    return tasks_changed_.wait_for(lock, limit, [this] { return running_tasks_ <= sleeping_tasks_; });
}

void Runtime::shutdown() {
    {
        std::lock_guard lock(tasks_mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    blocking_.stop();
    blocking_.join();
    io_.drop_pending();
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    auto executor = co_await asio::this_coro::executor;
    Runtime* runtime = runtime_of(asio::query(executor, asio::execution::context));
    asio::steady_timer timer(executor, duration);
    if (runtime != nullptr) runtime->sleeping_changed(+1);
    // Counted as asleep only while the timer runs: an exception or a dropped frame ends the sleep as well.
    struct Awake {
        Runtime* runtime;
        ~Awake() {
            if (runtime != nullptr) runtime->sleeping_changed(-1);
        }
    } awake{runtime};
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace mireva::rt
