#pragma once
// A list of subscribers told of one kind of event. Lower rooms announce through it and the rooms above
// subscribe, so a call never has to reach up the include order. Safe on any thread; a subscriber runs on
// the announcing thread, outside the list's lock, so it may announce again or subscribe.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace mireva {

template <class... Args>
class Signal {
public:
    using Subscriber = std::function<void(Args...)>;

    void subscribe(Subscriber subscriber) {
        std::lock_guard lock(mutex_);
        subscribers_.push_back(std::make_shared<Subscriber>(std::move(subscriber)));
    }

    void announce(Args... args) const {
        std::vector<std::shared_ptr<Subscriber>> current;
        {
            std::lock_guard lock(mutex_);
            current = subscribers_;
        }
        for (const auto& subscriber : current) (*subscriber)(args...);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace mireva
