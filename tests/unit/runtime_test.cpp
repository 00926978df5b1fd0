#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/async_mutex.hpp"
#include "runtime/gate.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/wait_until.hpp"

namespace mireva::rt {
namespace {

TEST(OneShot, DeliversTheValueToACoroutine) {
    Runtime runtime(2, 1);
    auto [sender, receiver] = OneShot<int>::make();
    std::thread producer([s = std::move(sender)]() mutable { s.send(42); });
    auto got = mireva::test::block_on(runtime, [](OneShot<int>::Receiver r) -> Task<std::optional<int>> {
        co_return co_await r.recv();
    }(std::move(receiver)));
    producer.join();
    EXPECT_EQ(got, 42);
}

TEST(OneShot, ADroppedSenderReportsNoValue) {
    Runtime runtime(2, 1);
    auto [sender, receiver] = OneShot<int>::make();
    { auto gone = std::move(sender); }
    auto got = mireva::test::block_on(runtime, [](OneShot<int>::Receiver r) -> Task<std::optional<int>> {
        co_return co_await r.recv();
    }(std::move(receiver)));
    EXPECT_FALSE(got.has_value());
}

TEST(AsyncMutex, ServesWaitersInArrivalOrderAndNeverTwoAtOnce) {
    Runtime runtime(4, 1);
    AsyncMutex mutex;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<int> order;
    std::mutex order_mutex;

    auto first = mutex.try_lock();
    ASSERT_TRUE(first.has_value());
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i) {
        runtime.spawn([](AsyncMutex& m, int id, std::atomic<int>& in, std::atomic<int>& ov, std::vector<int>& ord,
                         std::mutex& om, std::atomic<int>& d) -> Task<void> {
            auto guard = co_await m.lock();
            if (in.fetch_add(1) != 0) ov.fetch_add(1);
            {
                std::lock_guard lock(om);
                ord.push_back(id);
            }
            co_await sleep_for(std::chrono::milliseconds(2));
            in.fetch_sub(1);
            d.fetch_add(1);
        }(mutex, i, inside, overlaps, order, order_mutex, done));
        // The next task arrives only once this one is in the queue, so arrival order is known.
        ASSERT_TRUE(test::wait_until([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }))
            << "task " << i << " never queued";
    }
    EXPECT_FALSE(mutex.try_lock().has_value());
    first->release();
    ASSERT_TRUE(test::wait_until([&] { return done.load() == 5; })) << done.load() << " of 5 finished";
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(mutex.waiting(), 0u);
    EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(Gate, HasExactlyOnePermit) {
    Gate gate;
    auto permit = gate.try_acquire();
    ASSERT_TRUE(permit.has_value());
    EXPECT_FALSE(gate.try_acquire().has_value());
    permit.reset();
    EXPECT_TRUE(gate.try_acquire().has_value());
}

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndReportsAThrowAsNoAnswer) {
    Runtime runtime(2, 1);
    auto result =
        mireva::test::block_on(runtime, [](Runtime& rt) -> Task<std::pair<std::optional<int>, std::optional<int>>> {
            auto good = co_await rt.blocking([] { return 7; });
            auto bad = co_await rt.blocking([]() -> int { throw 1; });
            co_return std::pair{good, bad};
        }(runtime));
    EXPECT_EQ(result.first, 7);
    EXPECT_FALSE(result.second.has_value());
}

// Quitting takes the run time down in steps: the drain waits for every task that is still working (here one
// awaiting an answer), takes no new task, and does not wait for a task asleep on a timer, which shutdown
// then drops while everything it refers to still exists.
TEST(Runtime, ADrainWaitsForWorkingTasksOnlyAndShutdownDropsTheSleepers) {
    Runtime runtime(2, 1);
    struct Dropped {
        std::atomic<bool>& flag;
        ~Dropped() { flag = true; }
    };
    std::atomic<bool> sleeper_dropped{false};
    std::atomic<bool> sleeper_woke{false};
    runtime.spawn([](std::atomic<bool>& dropped, std::atomic<bool>& woke) -> Task<void> {
        Dropped mark{dropped};
        co_await sleep_for(std::chrono::hours(1));
        woke = true;
    }(sleeper_dropped, sleeper_woke));

    auto answer = OneShot<int>::make();
    std::atomic<bool> worker_done{false};
    runtime.spawn([](OneShot<int>::Receiver receiver, std::atomic<bool>& done) -> Task<void> {
        auto receiving = receiver.recv();
        co_await std::move(receiving);
        done = true;
    }(std::move(answer.second), worker_done));

    // The worker cannot end before its answer is sent, so this drain can only run out of time.
    EXPECT_FALSE(runtime.drain(std::chrono::milliseconds(100)));
    EXPECT_FALSE(worker_done.load());

    // Draining: a new task is dropped unstarted, and the answer channel it held reports no answer at once.
    auto late = OneShot<int>::make();
    std::atomic<bool> late_ran{false};
    runtime.spawn([](OneShot<int>::Sender sender, std::atomic<bool>& ran) -> Task<void> {
        ran = true;
        sender.send(1);
        co_return;
    }(std::move(late.first), late_ran));
    EXPECT_EQ(late.second.wait(), std::nullopt);

    answer.first.send(3);
    EXPECT_TRUE(runtime.drain(std::chrono::seconds(10))) << "the answered task did not end";
    EXPECT_TRUE(worker_done.load());
    EXPECT_FALSE(sleeper_dropped.load());

    runtime.shutdown();
    EXPECT_TRUE(sleeper_dropped.load()) << "the sleeper's frame outlived shutdown";
    EXPECT_FALSE(sleeper_woke.load());
    EXPECT_FALSE(late_ran.load());
}

}  // namespace
}  // namespace mireva::rt
