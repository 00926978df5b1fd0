#include "account/quiet_store_read.hpp"

#include <utility>

#include <asio/steady_timer.hpp>
#include <openssl/crypto.h>

#include "account/credential_store.hpp"
#include "runtime/run_at_end.hpp"

namespace mireva {
namespace {

rt::Task<void> read_quietly(rt::Runtime& runtime, std::shared_ptr<CredentialStore> store,
                            std::function<void(QuietStoreRead::Answer)> deliver, rt::RunAtEnd) {
    auto reading = runtime.blocking([store] { return store->load_quietly(); });
    auto answer = co_await std::move(reading);
    if (answer)
        deliver(std::move(*answer));
    else
        deliver(credential_store_unavailable());
}

void wipe(QuietStoreRead::Answer& answer) {
    if (answer && answer->has_value()) OPENSSL_cleanse((*answer)->data(), (*answer)->size());
}

}  // namespace

QuietStoreRead::QuietStoreRead(std::shared_ptr<CredentialStore> store, Clock::duration patience, LateAnswer late)
    : store_(std::move(store)), started_(Clock::now()), patience_(patience), late_(std::move(late)) {}

QuietStoreRead::~QuietStoreRead() {
    if (answer_) wipe(*answer_);
}

std::shared_ptr<QuietStoreRead> QuietStoreRead::start(rt::Runtime& runtime, std::shared_ptr<CredentialStore> store,
                                                      Clock::duration patience, LateAnswer late) {
    std::shared_ptr<QuietStoreRead> read(new QuietStoreRead(std::move(store), patience, std::move(late)));
    // The task holds the read, so its answer always has somewhere to go.
    auto deliver = [read](Answer answer) { read->finish(std::move(answer)); };
    // Whatever ends the task without an answer (the run time dropped it unstarted, or tore it down) still
    // answers the reader, with the unavailable text; after an answer it changes nothing.
    runtime.spawn(read_quietly(runtime, read->store_, deliver,
                               rt::RunAtEnd([read] { read->finish(credential_store_unavailable()); })));
    return read;
}

void QuietStoreRead::finish(Answer answer) {
    bool tell_late = false;
    {
        std::lock_guard lock(mutex_);
        if (answer_) {
            wipe(answer);
            return;
        }
        // A reader waiting now (work that needs the account) takes the answer, but whoever gave up on the read was
        // told nobody is signed in and hears of it only this way.
        tell_late = gave_up_ && !dropped_ && late_;
        arriving_ = true;
    }
    // Told before the answer is published, so whoever sees the read answered knows the report was made. A
    // reader that comes meanwhile (the look the report itself sends, say) waits for the answer however short its
    // patience: giving up now would tell it nobody is signed in, and no second report would follow.
    if (tell_late) late_(answer);
    std::optional<rt::OneShot<bool>::Sender> waiter;
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
        waiter = std::exchange(waiter_, std::nullopt);
    }
    if (waiter) waiter->send(true);
}

void QuietStoreRead::time_up() {
    std::optional<rt::OneShot<bool>::Sender> waiter;
    {
        std::lock_guard lock(mutex_);
        if (answer_ || arriving_ || !waiter_) return;
        waiter = std::exchange(waiter_, std::nullopt);
        gave_up_ = true;
    }
    waiter->send(false);
}

bool QuietStoreRead::answered() const {
    std::lock_guard lock(mutex_);
    return answer_.has_value();
}

bool QuietStoreRead::has_reader() const {
    std::lock_guard lock(mutex_);
    return waiter_.has_value();
}

void QuietStoreRead::drop() {
    std::lock_guard lock(mutex_);
    dropped_ = true;
}

rt::Task<std::optional<QuietStoreRead::Answer>> QuietStoreRead::wait(std::optional<Clock::time_point> deadline) {
    auto channel = rt::OneShot<bool>::make();
    bool answered_already = false;
    {
        std::lock_guard lock(mutex_);
        if (answer_) {
            answered_already = true;
        } else if (deadline && *deadline <= Clock::now() && !arriving_) {
            gave_up_ = true;
            co_return std::nullopt;
        } else {
            waiter_.emplace(std::move(channel.first));
        }
    }
    if (!answered_already) {
        std::shared_ptr<asio::steady_timer> timer;
        if (deadline) {
            auto executor = co_await asio::this_coro::executor;
            timer = std::make_shared<asio::steady_timer>(executor, *deadline);
            timer->async_wait([self = shared_from_this()](const asio::error_code& error) {
                if (!error) self->time_up();
            });
        }
        auto receiving = channel.second.recv();
        auto answered = co_await std::move(receiving);
        if (timer) timer->cancel();
        if (!answered || !*answered) co_return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    co_return std::optional<Answer>(*answer_);
}

}  // namespace mireva
