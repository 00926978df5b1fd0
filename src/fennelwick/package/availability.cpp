#include "fennelwick/package/availability.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "api/api_proxy.hpp"
#include "fennelwick/package/artifact_download.hpp"
#include "handle/app.hpp"

namespace mireva {
namespace {

// How one check ended: its result, or nothing when it threw or was dropped before it finished.
struct CheckEnd {
    std::optional<Result<PreviewAvailability>> result;
};

// Where the checks of one run report, read by the run one end at a time. It outlives the run, so checks
// that end after the run gave up report into it harmlessly.
class CheckEnds {
public:
    void push(CheckEnd end) {
        std::optional<rt::OneShot<CheckEnd>::Sender> waiter;
        {
            std::lock_guard lock(mutex_);
            if (!waiter_) {
                ends_.push_back(std::move(end));
                return;
            }
            waiter = std::move(waiter_);
            waiter_.reset();
        }
        waiter->send(std::move(end));
    }

    rt::Task<CheckEnd> next() {
        auto channel = rt::OneShot<CheckEnd>::make();
        {
            std::lock_guard lock(mutex_);
            if (!ends_.empty()) {
                CheckEnd end = std::move(ends_.front());
                ends_.pop_front();
                co_return end;
            }
            waiter_.emplace(std::move(channel.first));
        }
        auto receive = channel.second.recv();
        auto end = co_await std::move(receive);
        co_return end ? std::move(*end) : CheckEnd{};
    }

private:
    std::mutex mutex_;
    std::deque<CheckEnd> ends_;
    std::optional<rt::OneShot<CheckEnd>::Sender> waiter_;
};

// Reports how the check ended when its frame goes away, so even a check whose task is destroyed unfinished
// is counted as ended (abnormally).
class EndReporter {
public:
    explicit EndReporter(std::shared_ptr<CheckEnds> ends) : ends_(std::move(ends)) {}
    EndReporter(const EndReporter&) = delete;
    EndReporter& operator=(const EndReporter&) = delete;
    ~EndReporter() { ends_->push(std::move(end_)); }
    void set(Result<PreviewAvailability> result) { end_.result.emplace(std::move(result)); }

private:
    std::shared_ptr<CheckEnds> ends_;
    CheckEnd end_;
};

rt::Task<void> run_one_check(std::shared_ptr<CheckEnds> ends, PreviewCheck check, std::string id,
                             std::shared_ptr<CheckPermits> permits) {
    EndReporter reporter(std::move(ends));
    try {
        auto checking = check(std::move(id), std::move(permits));
        auto result = co_await std::move(checking);
        reporter.set(std::move(result));
    } catch (...) {
        // Ended abnormally: the reporter says so.
    }
}

}  // namespace

rt::CountingGate& preview_check_gate() {
    static rt::CountingGate gate(4);
    return gate;
}

rt::Task<std::optional<CheckPermits::Slot>> CheckPermits::take() {
    if (abandoned()) co_return std::nullopt;
    auto taking = gate_.acquire();
    rt::CountingGate::Permit permit = co_await std::move(taking);
    std::lock_guard lock(mutex_);
    // Abandoned while waiting: the permit goes straight back as it leaves this frame.
    if (abandoned_) co_return std::nullopt;
    const std::uint64_t id = next_id_++;
    held_.emplace(id, std::move(permit));
    co_return std::optional<Slot>(std::in_place, shared_from_this(), id);
}

void CheckPermits::abandon() {
    std::map<std::uint64_t, rt::CountingGate::Permit> returned;
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        returned.swap(held_);
    }
    // The permits go back here, outside the lock: giving one back may hand it to a waiting check at once.
}

bool CheckPermits::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

void CheckPermits::give_back(std::uint64_t id) {
    rt::CountingGate::Permit returned;
    {
        std::lock_guard lock(mutex_);
        auto it = held_.find(id);
        if (it == held_.end()) return;
        returned = std::move(it->second);
        held_.erase(it);
    }
}

std::vector<std::string> unique_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& id : ids) {
        if (seen.insert(id).second) out.push_back(id);
    }
    return out;
}

rt::Task<Result<std::vector<PreviewAvailability>>> run_preview_checks(std::vector<std::string> ids, PreviewCheck check,
                                                                      rt::CountingGate& gate, std::size_t window) {
    auto executor = co_await asio::this_coro::executor;
    auto ends = std::make_shared<CheckEnds>();
    auto permits = std::make_shared<CheckPermits>(gate);
    std::vector<PreviewAvailability> answers;
    answers.reserve(ids.size());
    std::size_t next = 0;
    std::size_t alive = 0;
    auto start_next = [&] {
        asio::co_spawn(executor, run_one_check(ends, check, std::move(ids[next]), permits), asio::detached);
        ++next;
        ++alive;
    };
    while (next < ids.size() && alive < window) start_next();
    while (alive > 0) {
        auto waiting = ends->next();
        CheckEnd end = co_await std::move(waiting);
        --alive;
        if (!end.result || !end.result->ok()) {
            // Nobody reads the other checks' answers any more: their permits go back now, not when their
            // requests end.
            permits->abandon();
            if (!end.result) co_return fail(kChecksFailedText);
            co_return end.result->failure();
        }
        answers.push_back(std::move(end.result->value()));
        if (next < ids.size()) start_next();
    }
    co_return answers;
}

rt::Task<Result<PreviewAvailability>> check_preview(App& app, std::string id, std::uint64_t session_epoch,
                                                    std::shared_ptr<CheckPermits> permits) {
    std::shared_ptr<AuthService> auth = app.auth;
    if (!auth) co_return fail(kChecksUnavailableText);
    auto taking = permits->take();
    std::optional<CheckPermits::Slot> permit = co_await std::move(taking);
    if (!permit) co_return fail(kChecksUnavailableText);
    auto sending = proxy_cloud_request(*auth, api_get_request(preview_manifest_path(id)), session_epoch);
    auto response = co_await std::move(sending);
    if (auth->session_epoch() != session_epoch) co_return fail(kAvailabilityAccountChangedText);
    PreviewAvailability could_not_check{id, false, std::string(kReasonCouldNotCheck)};
    // Exactly 200: the check trusts only a plain answer, while the open flow takes any 2xx.
    if (!response || response->status != 200) co_return could_not_check;
    auto manifest = read_preview_manifest(response->body);
    if (!manifest) co_return could_not_check;
    co_return preview_availability(id, *manifest);
}

}  // namespace mireva
