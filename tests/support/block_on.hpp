#pragma once
// Running a task of the run time to its end from the test thread, with a time limit. A task that is still
// running then cannot be abandoned (its frame refers to the test's objects), so the test program ends at once
// with a line that says so, instead of hanging until the test runner kills it without a word.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"

namespace mireva::test {

template <class T>
T block_on(rt::Runtime& runtime, rt::Task<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    runtime.spawn([](rt::Task<T> inner, std::shared_ptr<std::promise<T>> done) -> rt::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                done->set_value();
            } else {
                auto value = co_await std::move(inner);
                done->set_value(std::move(value));
            }
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    }(std::move(task), promise));
    if (future.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "a task run from the test did not end within %lld s\n",
                     static_cast<long long>(limit.count()));
        std::fflush(nullptr);
        std::abort();
    }
    return future.get();
}

}  // namespace mireva::test
