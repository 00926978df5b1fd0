#pragma once
// Waiting for a condition another thread brings about, with a time limit, so a regression fails in seconds
// instead of hanging until the test runner's own limit.

#include <chrono>
#include <functional>
#include <thread>

namespace mireva::test {

// Checks the condition until it holds or the timeout passes; answers whether it held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace mireva::test
