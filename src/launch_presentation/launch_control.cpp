#include "launch_presentation/launch_control.hpp"

#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "account/auth_service.hpp"
#include "handle/app.hpp"
#include "mireva_native.h"
#include "platform/bring_forward.hpp"
#include "platform/main_thread.hpp"
#include "runtime/oneshot.hpp"

namespace mireva {
namespace {

constexpr const char* kPrepareWindowText = "Could not prepare the window";

struct ExpiryProbe {
    std::mutex mutex;
    std::function<void()> probe;
};

ExpiryProbe& expiry_probe() {
    static ExpiryProbe cell;
    return cell;
}

void run_expiry_probe() {
    std::function<void()> probe;
    {
        std::lock_guard lock(expiry_probe().mutex);
        probe = expiry_probe().probe;
    }
    if (probe) probe();
}

// One waiting finish. The table holds it by token; the finish's timer holds it too, to close the channel
// when the wait runs out while the entry stays for a late completion. Its state changes under one lock, so a
// completion arriving as the wait runs out is either sent to the waiter or kept as late, never lost.
class CompletionSlot {
public:
    explicit CompletionSlot(rt::OneShot<bool>::Sender sender) : sender_(std::move(sender)) {}
    void send(bool ok) {
        std::optional<rt::OneShot<bool>::Sender> sender;
        {
            std::lock_guard lock(mutex_);
            sender = std::exchange(sender_, std::nullopt);
            if (sender) {
                // Marked before the send, which wakes the waiter.
                answered_ = true;
            } else if (expired_) {
                late_ = ok;
            }
        }
        if (sender) sender->send(ok);
    }
    void close() {
        std::optional<rt::OneShot<bool>::Sender> sender;
        std::lock_guard lock(mutex_);
        sender = std::exchange(sender_, std::nullopt);
    }
    // Closed by the finish's own timer: the presentation had not ended by then (a closed channel can also mean
    // that a later finish of the same token took its place). A completion that comes afterwards is kept.
    void expire() {
        std::optional<rt::OneShot<bool>::Sender> sender;
        {
            std::lock_guard lock(mutex_);
            sender = std::exchange(sender_, std::nullopt);
            // Marked with the sender's removal, before the sender goes, which wakes the waiter.
            if (sender) expired_ = true;
        }
        if (sender) run_expiry_probe();
    }
    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }
    // A completion reached this slot's waiter.
    bool answered() {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    std::optional<bool> late_completion() {
        std::lock_guard lock(mutex_);
        return late_;
    }

private:
    std::mutex mutex_;
    std::optional<rt::OneShot<bool>::Sender> sender_;
    bool expired_ = false;
    bool answered_ = false;
    std::optional<bool> late_;
};

// The pending completions, by presentation token. Its mutex is held only to insert, remove or drain,
// never while sending or calling the native layer.
struct Completions {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<CompletionSlot>> slots;
};

Completions& completions() {
    static Completions table;
    return table;
}

void insert_completion(std::uint64_t token, std::shared_ptr<CompletionSlot> slot) {
    std::shared_ptr<CompletionSlot> replaced;
    {
        std::lock_guard lock(completions().mutex);
        auto& entry = completions().slots[token];
        replaced = std::exchange(entry, std::move(slot));
    }
    // The earlier waiter for the same token sees its channel closed.
    if (replaced) replaced->close();
}

rt::Task<void> expire_completion(std::shared_ptr<CompletionSlot> slot, std::chrono::milliseconds wait) {
    co_await rt::sleep_for(wait);
    slot->expire();
}

const BringForwardTexts kUnanimatedTexts{"Could not show the window", "Could not restore the window",
                                         "Could not focus the window"};

// Shows the window without a presentation: the native layer refused one.
rt::Task<Result<void>> show_without_presentation(App& app, std::string window_label, LaunchTicket ticket) {
    auto step = run_on_main(app.host, [&app, window_label, ticket]() -> Result<void> {
        if (!ticket.is_current(app)) return fail(kLaunchCancelledText);
        return bring_window_forward(app.host, window_label, kUnanimatedTexts);
    });
    auto answer = co_await std::move(step);
    if (!answer.posted) co_return fail(kPrepareWindowText);
    if (!answer.value) co_return fail(kLaunchCancelledText);
    co_return *answer.value;
}

// How a wait for a presentation's completion ended.
struct Completion {
    enum class Kind { shown, ended, still_drawing } kind;
    std::shared_ptr<CompletionSlot> slot;
};

// Runs `native_call` on the main thread after the ticket's check (false: nothing to wait for, the launch was
// cancelled) and waits for the completion of `token` for at most the app's finish wait. The slot is in the table
// before the call, so a completion that comes from inside it, or between the slot's insertion and the call, finds
// it; a call that found nothing left to do because the completion came first is no cancel.
rt::Task<Result<Completion>> await_completion(App& app, std::uint64_t token, LaunchTicket ticket,
                                              std::function<bool()> native_call) {
    auto channel = rt::OneShot<bool>::make();
    auto slot = std::make_shared<CompletionSlot>(std::move(channel.first));
    insert_completion(token, slot);
    auto step = run_on_main(app.host, [&app, ticket, native_call]() -> Result<bool> {
        if (!ticket.is_current(app)) return fail(kLaunchCancelledText);
        return native_call();
    });
    auto answer = co_await std::move(step);
    if (!answer.posted) co_return fail(kPrepareWindowText);
    if (!answer.value) co_return fail(kLaunchCancelledText);
    if (!answer.value->ok()) co_return answer.value->failure();
    if (!answer.value->value() && !slot->answered()) co_return fail(kLaunchCancelledText);

    app.runtime.spawn(expire_completion(slot, app.launch_finish_wait));
    auto receive = channel.second.recv();
    auto completed = co_await std::move(receive);
    Completion::Kind kind = Completion::Kind::ended;
    if (completed) {
        kind = *completed ? Completion::Kind::shown : Completion::Kind::ended;
    } else if (slot->expired()) {
        kind = Completion::Kind::still_drawing;
    }
    co_return Completion{kind, std::move(slot)};
}

}  // namespace

LaunchGenerationCounter new_launch_generation_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

bool LaunchTicket::is_current(const App& app) const {
    if (!app.auth || !counter || !cancelled) return false;
    return app.auth->session_epoch() == session_epoch && counter->load(std::memory_order_seq_cst) == generation &&
           !cancelled->load(std::memory_order_seq_cst);
}

void LaunchTicket::cancel() const {
    if (cancelled) cancelled->store(true, std::memory_order_seq_cst);
}

LaunchTicket new_launch_ticket(const LaunchGenerationCounter& counter, std::uint64_t session_epoch) {
    LaunchTicket ticket;
    ticket.counter = counter;
    ticket.cancelled = std::make_shared<std::atomic<bool>>(false);
    ticket.generation = counter->load(std::memory_order_seq_cst);
    ticket.session_epoch = session_epoch;
    return ticket;
}

PendingLaunch::PendingLaunch(App& app, std::optional<std::uint64_t> token, LaunchTicket ticket)
    : app_(&app), token_(token), ticket_(std::move(ticket)) {}

PendingLaunch::PendingLaunch(PendingLaunch&& other) noexcept
    : app_(other.app_), token_(std::exchange(other.token_, std::nullopt)), ticket_(std::move(other.ticket_)) {}

PendingLaunch& PendingLaunch::operator=(PendingLaunch&& other) noexcept {
    if (this != &other) {
        release();
        app_ = other.app_;
        token_ = std::exchange(other.token_, std::nullopt);
        ticket_ = std::move(other.ticket_);
    }
    return *this;
}

PendingLaunch::~PendingLaunch() { release(); }

void PendingLaunch::release() {
    if (auto token = std::exchange(token_, std::nullopt)) cancel_window_launch(*app_, *token);
}

rt::Task<Result<PendingLaunch>> begin_launch(App& app, std::optional<std::string> window_label,
                                             std::string placement_key, std::string title, LaunchTicket ticket) {
    if (placement_key.find('\0') != std::string::npos) co_return fail("Could not identify the window placement");
    if (title.find('\0') != std::string::npos) co_return fail("Could not prepare the window title");
    auto step = run_on_main(app.host, [&app, window_label, placement_key, title, ticket]() -> Result<std::uint64_t> {
        if (!ticket.is_current(app)) return fail(kLaunchCancelledText);
        if (!window_label) return mireva_launch_begin(placement_key.c_str(), title.c_str());
        void* window = app.host.native_window(*window_label);
        if (window == nullptr) return fail(kLaunchCancelledText);
        return mireva_launch_begin_for_window(placement_key.c_str(), title.c_str(), window);
    });
    auto answer = co_await std::move(step);
    if (!answer.posted) co_return fail(kPrepareWindowText);
    if (!answer.value) co_return fail(kLaunchCancelledText);
    if (!answer.value->ok()) co_return answer.value->failure();
    const std::uint64_t token = answer.value->value();
    co_return PendingLaunch(app, token == 0 ? std::nullopt : std::optional<std::uint64_t>(token), std::move(ticket));
}

rt::Task<Result<void>> attach_launch(PendingLaunch& pending, std::string window_label) {
    App& app = pending.app();
    auto step = run_on_main(app.host,
                            [&app, window_label, token = pending.token(), ticket = pending.ticket()]() -> Result<void> {
                                if (!ticket.is_current(app)) return fail(kLaunchCancelledText);
                                if (!token) return success();
                                void* window = app.host.native_window(window_label);
                                if (window == nullptr || !mireva_launch_attach(*token, window))
                                    return fail(kLaunchCancelledText);
                                return success();
                            });
    auto answer = co_await std::move(step);
    if (!answer.posted) co_return fail(kPrepareWindowText);
    if (!answer.value) co_return fail(kLaunchCancelledText);
    co_return *answer.value;
}

rt::Task<Result<void>> finish_launch(PendingLaunch& pending, std::string window_label) {
    App& app = pending.app();
    const LaunchTicket ticket = pending.ticket();
    if (!pending.token()) {
        // The native layer refused the presentation: the window simply appears.
        auto showing = show_without_presentation(app, window_label, ticket);
        auto shown = co_await std::move(showing);
        co_return shown;
    }

    const std::uint64_t token = *pending.token();
    auto finishing = await_completion(app, token, ticket, [token] {
        mireva_launch_finish(token, mireva_core_launch_finished);
        return true;
    });
    auto finished = co_await std::move(finishing);
    if (!finished) co_return finished.failure();
    Completion completion = std::move(finished).value();
    if (completion.kind == Completion::Kind::still_drawing) {
        // Still drawing the window when the wait ran out (on a busy machine the main loop draws it slowly): that is
        // no cancelled launch. The animation ends and the window shows at once; only a presentation that ended
        // without showing the window is one. One that completed meanwhile has its completion kept by the slot.
        std::shared_ptr<CompletionSlot> earlier = completion.slot;
        auto revealing = await_completion(app, token, ticket, [token, earlier] {
            if (const auto late = earlier->late_completion()) {
                resolve_launch_completion(token, *late);
                return true;
            }
            return mireva_launch_show_now(token);
        });
        auto revealed = co_await std::move(revealing);
        if (!revealed) co_return revealed.failure();
        completion = std::move(revealed).value();
    }
    if (completion.kind == Completion::Kind::shown && ticket.is_current(app)) {
        pending.clear_token();
        co_return success();
    }
    co_return fail(kLaunchCancelledText);
}

void resolve_launch_completion(std::uint64_t token, bool ok) {
    std::shared_ptr<CompletionSlot> slot;
    {
        std::lock_guard lock(completions().mutex);
        auto it = completions().slots.find(token);
        if (it == completions().slots.end()) return;
        slot = std::move(it->second);
        completions().slots.erase(it);
    }
    slot->send(ok);
}

void cancel_window_launch(App& app, std::uint64_t token) {
    resolve_launch_completion(token, false);
    (void)app.host.post_to_main([token] { mireva_launch_cancel(token); });
}

void cancel_all_launches(App& app) {
    std::vector<std::shared_ptr<CompletionSlot>> drained;
    {
        std::lock_guard lock(completions().mutex);
        for (auto& entry : completions().slots) drained.push_back(std::move(entry.second));
        completions().slots.clear();
    }
    for (auto& slot : drained) slot->send(false);
    (void)app.host.post_to_main([] { mireva_launch_cancel_all(); });
}

Result<void> stop_window_tracking(Host& host, const std::string& label) {
    void* window = host.native_window(label);
    if (window == nullptr) return fail("Could not prepare the window placement");
    if (!mireva_launch_stop_tracking(window)) return fail("Window placement changes require the main thread");
    return success();
}

}  // namespace mireva

namespace mireva::launch_testing {

void set_expiry_probe(std::function<void()> probe) {
    std::lock_guard lock(expiry_probe().mutex);
    expiry_probe().probe = std::move(probe);
}

}  // namespace mireva::launch_testing

extern "C" void mireva_core_launch_finished(std::uint64_t token, bool ok) {
    mireva::resolve_launch_completion(token, ok);
}
