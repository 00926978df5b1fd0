#pragma once
// Tasks that need a window or the native layer post a closure to the main thread and wait for its answer.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/host.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

template <class R>
struct MainThreadAnswer {
    bool posted = false;     // false: the closure could not be posted (the event loop has ended)
    std::optional<R> value;  // none: posted but dropped without an answer
};

// Runs f on the main thread and answers its result. Never await this on the main thread itself.
template <class F>
rt::Task<MainThreadAnswer<std::invoke_result_t<F&>>> run_on_main(Host& host, F f) {
    using R = std::invoke_result_t<F&>;
    auto channel = rt::OneShot<R>::make();
    auto shared_sender = std::make_shared<typename rt::OneShot<R>::Sender>(std::move(channel.first));
    const bool posted = host.post_to_main([f = std::move(f), shared_sender]() mutable { shared_sender->send(f()); });
    shared_sender.reset();
    MainThreadAnswer<R> answer;
    answer.posted = posted;
    if (posted) {
        auto receive = channel.second.recv();
        answer.value = co_await std::move(receive);
    }
    co_return answer;
}

}  // namespace mireva
