#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/async_mutex.hpp"
#include "runtime/gate.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "support/wait_until.hpp"

namespace mireva::rt {
namespace {

TEST(OneShot, DeliversTheValueToACoroutine) {
    Runtime runtime(2, 1);
    auto [sender, receiver] = OneShot<int>::make();
    std::thread producer([s = std::move(sender)]() mutable { s.send(42); });
    auto got = runtime.block_on([](OneShot<int>::Receiver r) -> Task<std::optional<int>> {
        co_return co_await r.recv();
    }(std::move(receiver)));
    producer.join();
    EXPECT_EQ(got, 42);
}

TEST(OneShot, ADroppedSenderReportsNoValue) {
    Runtime runtime(2, 1);
    auto [sender, receiver] = OneShot<int>::make();
    { auto gone = std::move(sender); }
    auto got = runtime.block_on([](OneShot<int>::Receiver r) -> Task<std::optional<int>> {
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
    auto result = runtime.block_on([](Runtime& rt) -> Task<std::pair<std::optional<int>, std::optional<int>>> {
        auto good = co_await rt.blocking([] { return 7; });
        auto bad = co_await rt.blocking([]() -> int { throw 1; });
        co_return std::pair{good, bad};
    }(runtime));
    EXPECT_EQ(result.first, 7);
    EXPECT_FALSE(result.second.has_value());
}

}  // namespace
}  // namespace mireva::rt
