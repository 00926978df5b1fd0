/*
 * One Sender and one Receiver made by make() share a State. Whichever comes first, the answer or
 * the wait, decides the path. If recv has already registered a waiter, the sender hands the value
 * straight to it; otherwise the value is parked in State for recv or wait to collect.
 */
#pragma once
// A one-shot answer channel. The receiver learns when the sender was dropped without sending (the value
// is then nullopt), so a closure that is dropped unrun reports failure instead of leaving a waiter hanging.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/unique_function.hpp"

namespace mireva::rt {

template <class T>
class OneShot {
    // Guarded by mutex: done turns true only once, value holds an answer that came before anyone
    // waited, and waiter holds a coroutine's resume set by recv; value and waiter are never both
    // filled.
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::optional<T> value;
        UniqueFunction<void(std::optional<T>)> waiter;
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                close();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Sender() { close(); }

        void send(T value) { finish(std::optional<T>(std::move(value))); }

    private:
        void close() {
            if (state_) finish(std::nullopt);
        }
        // Moving state_ out first empties this sender, so the destructor's close after a send does
        // nothing; a finish on an already done State returns early.
        void finish(std::optional<T> value) {
            auto state = std::move(state_);
            if (!state) return;
            UniqueFunction<void(std::optional<T>)> waiter;
            {
                std::lock_guard lock(state->mutex);
                if (state->done) return;
                state->done = true;
                if (state->waiter) {
                    waiter = std::move(state->waiter);
                } else {
                    state->value = std::move(value);
                }
            }
            // The waiter runs after the lock is released; value was not moved into State when a
            // waiter existed, so it reaches the waiter here.
            state->ready.notify_all();
            if (waiter) waiter(std::move(value));
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;

        // Waits in a coroutine; resumes on the coroutine's executor.
        asio::awaitable<std::optional<T>> recv() {
            auto state = state_;
            auto wait = asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
                [state](auto handler) {
                    // The value is posted to the handler's associated executor rather than resumed
                    // inline, so the coroutine continues on its own executor whatever thread the
                    // sender runs on.
                    auto resume = [h = std::move(handler)](std::optional<T> v) mutable {
                        auto ex = asio::get_associated_executor(h);
                        asio::post(ex, [h = std::move(h), v = std::move(v)]() mutable { std::move(h)(std::move(v)); });
                    };
                    std::unique_lock lock(state->mutex);
                    if (state->done) {
                        auto v = std::move(state->value);
                        lock.unlock();
                        resume(std::move(v));
                        return;
                    }
                    state->waiter = std::move(resume);
                },
                asio::use_awaitable);
            auto value = co_await std::move(wait);
            co_return value;
        }

        // Blocks the calling thread. Never call it on the main thread or on a run-time worker.
        std::optional<T> wait() {
            std::unique_lock lock(state_->mutex);
            // done is set under the mutex before notify_all, so this wake cannot be missed, and
            // the predicate absorbs spurious wakeups.
            state_->ready.wait(lock, [&] { return state_->done; });
            return std::move(state_->value);
        }

    private:
        std::shared_ptr<State> state_;
    };

    // The Receiver's share keeps State alive after the Sender is gone, so a late recv still finds
    // done set.
    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace mireva::rt
