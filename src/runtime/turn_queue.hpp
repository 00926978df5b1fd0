#pragma once
// The two halves of a first-come-first-served wait for coroutines, shared by the gates that hand out turns
// (a mutex, a gate of N permits). The gate keeps its own count under its own std::mutex; these functions
// queue a taker that cannot go on at once and pass the turn straight to the first in line.

#include <deque>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/unique_function.hpp"

namespace mireva::rt {

using TurnQueue = std::deque<UniqueFunction<void()>>;

// Suspends until the caller has its turn. `take` runs under `mutex` and takes a turn that is free (answering
// true); when none is, the caller joins the end of `waiters`. Either way it resumes on its own executor.
template <typename Take>
asio::awaitable<void> wait_for_turn(std::mutex& mutex, TurnQueue& waiters, Take take) {
    auto wait = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&mutex, &waiters, &take](auto handler) {
            std::unique_lock lock(mutex);
            if (take()) {
                lock.unlock();
                auto ex = asio::get_associated_executor(handler);
                asio::post(ex, std::move(handler));
                return;
            }
            waiters.emplace_back([h = std::move(handler)]() mutable {
                auto ex = asio::get_associated_executor(h);
                asio::post(ex, std::move(h));
            });
        },
        asio::use_awaitable);
    co_await std::move(wait);
}

// Ends a turn. The turn passes straight to the first waiter, so nobody can barge in between; with nobody
// waiting, `give_back` runs under `mutex` and returns the turn to the gate's count.
template <typename GiveBack>
void pass_turn(std::mutex& mutex, TurnQueue& waiters, GiveBack give_back) {
    UniqueFunction<void()> next;
    {
        std::lock_guard lock(mutex);
        if (waiters.empty()) {
            give_back();
            return;
        }
        next = std::move(waiters.front());
        waiters.pop_front();
    }
    next();
}

}  // namespace mireva::rt
