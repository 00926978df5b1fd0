// One thread of the native layer's own for work that must stay off the main thread (the page sketch's edge
// filter): jobs run one at a time, in order, and each hands back what the main loop then runs. Stopping it
// (when the application shuts down, at the latest when the process exits) drops the jobs not begun, waits for
// the one running, joins the thread, and hands nothing to the main loop any more, not even what was already
// queued there: no job outlives the application or reaches a main loop that has ended.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace mireva::native {

class BackgroundWorker {
public:
    // Runs on the worker's thread; answers what the main loop runs afterwards (empty: nothing).
    using Job = std::function<std::function<void()>()>;

    BackgroundWorker() = default;
    ~BackgroundWorker() { stop(); }
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Any thread. False once stopped: the job never runs.
    bool submit(Job job);
    // Any thread but the worker's own; later calls do nothing.
    void stop();

private:
    void run();
    void hand_to_main(std::function<void()> result);
    static int run_result(void* data);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::set<unsigned> queued_results_;                // main-loop sources not yet dispatched
    std::vector<std::function<void()>> late_results_;  // finished after stop() began: never run
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace mireva::native
