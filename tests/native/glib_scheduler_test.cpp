// The application's scheduler on a real GLib main loop: work runs after its delay, cancelled or dropped work
// never runs, and work may drop its own handle or cancel other work that is due in the same turn.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/scheduler.hpp"

namespace mireva::native::notch {
namespace {

using namespace std::chrono_literals;

// Iterates the default context until the predicate holds or five seconds pass.
bool run_until(const std::function<bool()>& done) {
    const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

TEST(GLibScheduler, RunsDueWorkAndNeverCancelledWork) {
    GLibScheduler scheduler;
    std::vector<int> ran;
    auto cancelled = scheduler.schedule(5ms, [&] { ran.push_back(1); });
    auto dropped = scheduler.schedule(5ms, [&] { ran.push_back(2); });
    auto kept = scheduler.schedule(20ms, [&] { ran.push_back(3); });
    cancelled->cancel();
    dropped.reset();
    ASSERT_TRUE(run_until([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, std::vector<int>{3});
    kept->cancel();  // after it ran: harmless
}

TEST(GLibScheduler, WorkMayDropItselfAndCancelWorkDueInTheSameTurn) {
    GLibScheduler scheduler;
    std::unique_ptr<ScheduledTask> first;
    std::unique_ptr<ScheduledTask> second;
    int first_runs = 0;
    int second_runs = 0;
    bool finished = false;
    first = scheduler.schedule(0ms, [&] {
        ++first_runs;
        second->cancel();
        first.reset();  // the running work's own handle
    });
    second = scheduler.schedule(0ms, [&] { ++second_runs; });
    auto marker = scheduler.schedule(30ms, [&] { finished = true; });
    ASSERT_TRUE(run_until([&] { return finished; }));
    EXPECT_EQ(first_runs, 1);
    EXPECT_EQ(second_runs, 0);
}

}  // namespace
}  // namespace mireva::native::notch
