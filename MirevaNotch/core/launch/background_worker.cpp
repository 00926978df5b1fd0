/*
 * Runs submitted jobs on one lazily started thread and posts each non-empty result to the default
 * GLib main context as an idle source. The mutex guards the queue, the pending source ids, the
 * late results and the stopping flag. stop() sets the flag, removes undelivered sources and joins
 * the thread. Only after that does it destroy the dropped jobs and late results, on its caller's
 * thread.
 */
#include "launch/background_worker.hpp"

#include <glib.h>

#include <memory>
#include <utility>
#include <vector>

namespace mireva::native {

namespace {

struct QueuedResult {
    BackgroundWorker* worker;
    std::function<void()> result;
    guint source = 0;
};

}  // namespace

bool BackgroundWorker::submit(Job job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    // The thread starts on the first submission, under the lock, so two submitters cannot both
    // start it.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
    return true;
}

void BackgroundWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::function<void()> result = job();
        // The job is released here, outside the lock, so whatever it captured is destroyed on the
        // worker thread before the next wait.
        job = nullptr;
        if (result) hand_to_main(std::move(result));
    }
}

void BackgroundWorker::hand_to_main(std::function<void()> result) {
    auto queued = std::make_unique<QueuedResult>(QueuedResult{this, std::move(result)});
    // Under the lock: stop() either sees the source and removes it, or has already stopped the handing over.
    std::lock_guard lock(mutex_);
    if (stopping_) {
        late_results_.push_back(std::move(queued->result));  // let go of in stop(), on its caller's thread
        return;
    }
    QueuedResult* raw = queued.release();
    raw->source = g_idle_add_full(G_PRIORITY_DEFAULT, &BackgroundWorker::run_result, raw,
                                  [](gpointer data) { delete static_cast<QueuedResult*>(data); });
    queued_results_.insert(raw->source);
}

int BackgroundWorker::run_result(void* data) {
    auto* queued = static_cast<QueuedResult*>(data);
    {
        std::lock_guard lock(queued->worker->mutex_);
        // Removes its own id so that stop() does not try to remove a source that has already been
        // dispatched.
        queued->worker->queued_results_.erase(queued->source);
    }
    auto result = std::move(queued->result);
    result();
    return G_SOURCE_REMOVE;
}

void BackgroundWorker::stop() {
    std::deque<Job> dropped;
    std::set<unsigned> undelivered;
    {
        std::lock_guard lock(mutex_);
        // Returns early only once a previous stop has set the flag and the thread is joined or was
        // never started.
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
        dropped.swap(jobs_);
        undelivered.swap(queued_results_);
        wake_.notify_all();
    }
    for (const unsigned source : undelivered) g_source_remove(source);
    if (thread_.joinable()) thread_.join();
    // What the jobs held goes here, on the caller's thread, once nothing runs them any more.
    dropped.clear();
    std::vector<std::function<void()>> late;
    {
        std::lock_guard lock(mutex_);
        late.swap(late_results_);
    }
}

}  // namespace mireva::native
