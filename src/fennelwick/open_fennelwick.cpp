#include "fennelwick/open_fennelwick.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/steady_timer.hpp>

#include "api/api_proxy.hpp"
#include "fennelwick/fennelwick_ids.hpp"
#include "fennelwick/hosted_window_guards.hpp"
#include "fennelwick/package/artifact_download.hpp"
#include "fennelwick/package/package_store.hpp"
#include "fennelwick/package/preview_manifest.hpp"
#include "handle/app.hpp"
#include "kernel/url.hpp"
#include "platform/bring_forward.hpp"
#include "platform/main_thread.hpp"
#include "runtime/run_at_end.hpp"

namespace mireva {

std::pair<std::shared_ptr<GuestStartSignal>, rt::OneShot<bool>::Receiver> new_start_signal() {
    auto channel = rt::OneShot<bool>::make();
    auto signal = std::make_shared<GuestStartSignal>();
    signal->sender.emplace(std::move(channel.first));
    return {std::move(signal), std::move(channel.second)};
}

Result<void> signal_guest_start(GuestStartSignal& signal, bool ready) {
    std::optional<rt::OneShot<bool>::Sender> sender;
    {
        std::lock_guard lock(signal.mutex);
        sender = std::exchange(signal.sender, std::nullopt);
    }
    if (sender) sender->send(ready);
    return success();
}

std::optional<std::string> find_hosted_window(const std::map<std::string, HostedWindow>& windows,
                                              std::uint64_t session_epoch, const std::string& account_key,
                                              const std::string& fennelwick_id) {
    for (const auto& entry : windows) {
        const HostedWindow& window = entry.second;
        if (window.session_epoch == session_epoch && window.package && window.package->scope == account_key &&
            window.package->fennelwick_id == fennelwick_id) {
            return entry.first;
        }
    }
    return std::nullopt;
}

void forget_hosted_window(FennelwickHost& host, const std::string& label) {
    std::optional<HostedWindow> removed;
    {
        std::lock_guard lock(host.mutex);
        auto it = host.windows.find(label);
        if (it == host.windows.end()) return;
        removed = std::move(it->second);
        host.windows.erase(it);
    }
    removed->ticket.cancelled->store(true, std::memory_order_seq_cst);
    if (removed->start) (void)signal_guest_start(*removed->start, false);
}

rt::Task<Result<void>> ensure_same_account(AuthService& auth, std::string scope, std::uint64_t epoch) {
    auto keying = account_key(auth);
    auto key = co_await std::move(keying);
    if (!key) co_return key.failure();
    if (auth.session_epoch() != epoch || *key != scope) co_return fail(kReopenAccountChangedText);
    co_return success();
}

namespace {

// Armed once the registry holds the window: dropped before it is defused, it forgets the entry and closes
// the window, so a failed open leaves nothing behind.
class HostedWindowGuard {
public:
    HostedWindowGuard(App& app, std::shared_ptr<FennelwickHost> host, std::string label)
        : app_(app), host_(std::move(host)), label_(std::move(label)) {}
    HostedWindowGuard(const HostedWindowGuard&) = delete;
    HostedWindowGuard& operator=(const HostedWindowGuard&) = delete;
    ~HostedWindowGuard() {
        if (defused_) return;
        forget_hosted_window(*host_, label_);
        Host* host = &app_.host;
        (void)host->post_to_main([host, label = label_] {
            if (host->window_exists(label)) (void)host->close_window(label);
        });
    }
    void defuse() { defused_ = true; }

private:
    App& app_;
    std::shared_ptr<FennelwickHost> host_;
    std::string label_;
    bool defused_ = false;
};

// What ends one wait of an open: its work done, the guest's report, the window forgotten or revoked (closed),
// or the time-out.
enum class Wake { done, ready, failed, closed, timed_out };

// One wake, from whichever source comes first; the later ones are dropped.
class FirstWake {
public:
    static std::pair<std::shared_ptr<FirstWake>, rt::OneShot<Wake>::Receiver> make() {
        auto channel = rt::OneShot<Wake>::make();
        auto wake = std::make_shared<FirstWake>();
        wake->sender_.emplace(std::move(channel.first));
        return {std::move(wake), std::move(channel.second)};
    }
    void give(Wake wake) {
        std::optional<rt::OneShot<Wake>::Sender> taken;
        {
            std::lock_guard lock(mutex_);
            taken = std::exchange(sender_, std::nullopt);
        }
        if (taken) taken->send(wake);
    }

private:
    std::mutex mutex_;
    std::optional<rt::OneShot<Wake>::Sender> sender_;
};

// The open's start signal, received once for the whole open (a one-shot receive cannot be cancelled, so it
// runs in a task of its own): what it brings ends the wait of the open that runs then, or else the next one.
// Registered from the open's start, so a revocation during the package download ends the open at once.
class StartWatch {
public:
    static std::shared_ptr<StartWatch> start(rt::Runtime& runtime, rt::OneShot<bool>::Receiver receiver) {
        auto watch = std::make_shared<StartWatch>();
        // A task the run time drops unstarted or tears down counts as the window gone.
        runtime.spawn(
            [](rt::OneShot<bool>::Receiver start, std::shared_ptr<StartWatch> self, rt::RunAtEnd) -> rt::Task<void> {
                auto receiving = start.recv();
                auto value = co_await std::move(receiving);
                self->arrive(!value ? Wake::closed : *value ? Wake::ready : Wake::failed);
            }(std::move(receiver), watch, rt::RunAtEnd([watch] { watch->arrive(Wake::closed); })));
        return watch;
    }

    // `wake` hears the signal's outcome, now if it came already.
    void tell(std::shared_ptr<FirstWake> wake) {
        std::optional<Wake> outcome;
        {
            std::lock_guard lock(mutex_);
            outcome = outcome_;
            if (!outcome) listener_ = wake;
        }
        if (outcome) wake->give(*outcome);
    }

private:
    // The first outcome stays.
    void arrive(Wake outcome) {
        std::shared_ptr<FirstWake> listener;
        {
            std::lock_guard lock(mutex_);
            if (outcome_) return;
            outcome_ = outcome;
            listener = std::exchange(listener_, nullptr);
        }
        if (listener) listener->give(outcome);
    }

    std::mutex mutex_;
    std::optional<Wake> outcome_;
    std::shared_ptr<FirstWake> listener_;
};

// The guest's answer, or the time-out.
rt::Task<Wake> wait_for_start(StartWatch& watch, std::chrono::milliseconds limit) {
    auto first = FirstWake::make();
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, limit);
    timer->async_wait([wake = first.first](const asio::error_code& error) {
        if (!error) wake->give(Wake::timed_out);
    });
    watch.tell(first.first);
    auto waiting = first.second.recv();
    auto result = co_await std::move(waiting);
    timer->cancel();
    co_return result.value_or(Wake::closed);
}

// The verified package of the mini-app: its manifest, then its files, from the cache or downloaded.
rt::Task<Result<std::shared_ptr<const CachedPackage>>> load_package(App& app, std::shared_ptr<AuthService> auth,
                                                                    std::shared_ptr<FennelwickHost> host,
                                                                    std::string key, std::string id,
                                                                    std::uint64_t epoch) {
    auto requesting = proxy_cloud_request(*auth, api_get_request(preview_manifest_path(id)), epoch);
    auto answer = co_await std::move(requesting);
    if (!answer) co_return answer.failure();
    auto status = check_http_status(*answer, kManifestLoadContext);
    if (!status) co_return status.failure();
    auto manifest = read_preview_manifest(answer->body);
    if (!manifest) co_return fail(kInvalidManifestText);
    auto verified = verify_manifest(*manifest, id);
    if (!verified) co_return verified.failure();

    PackageRequest package_request{host->package_cache_dir, key, id, *verified, epoch};
    AccountCheck confirm = [auth, key, epoch]() { return ensure_same_account(*auth, key, epoch); };
    auto fetching = fetch_package(app.runtime, *auth, std::move(package_request), confirm);
    auto package = co_await std::move(fetching);
    co_return package;
}

// The package, unless the open ends first (its window forgotten or its session revoked): the load then goes
// on by itself, and its answer is dropped (and, for a session left, never written to the cache: the fetch
// confirms the account before it writes).
rt::Task<std::optional<Result<std::shared_ptr<const CachedPackage>>>> load_package_unless_ended(
    App& app, StartWatch& watch, std::shared_ptr<AuthService> auth, std::shared_ptr<FennelwickHost> host,
    std::string key, std::string id, std::uint64_t epoch) {
    using Loaded = Result<std::shared_ptr<const CachedPackage>>;
    auto first = FirstWake::make();
    auto loaded = std::make_shared<std::optional<Loaded>>();
    // A load the run time drops unstarted or tears down ends the wait as the open's end would.
    app.runtime.spawn([](App& owner, std::shared_ptr<FirstWake> wake, std::shared_ptr<std::optional<Loaded>> slot,
                         std::shared_ptr<AuthService> service, std::shared_ptr<FennelwickHost> fennelwick,
                         std::string scope, std::string fennelwick_id, std::uint64_t session,
                         rt::RunAtEnd) -> rt::Task<void> {
        auto loading = load_package(owner, service, fennelwick, scope, fennelwick_id, session);
        auto package = co_await std::move(loading);
        slot->emplace(std::move(package));
        wake->give(Wake::done);
    }(app, first.first, loaded, std::move(auth), std::move(host), std::move(key), std::move(id), epoch,
                                       rt::RunAtEnd([wake = first.first] { wake->give(Wake::closed); })));
    watch.tell(first.first);
    auto waiting = first.second.recv();
    auto woken = co_await std::move(waiting);
    if (woken != std::optional<Wake>(Wake::done)) co_return std::nullopt;
    co_return std::move(*loaded);
}

WindowSpec hosted_window_spec(const std::string& label, const std::string& url, const std::string& title) {
    WindowSpec spec;
    spec.label = label;
    spec.url = url;
    spec.title = title + " \u2014 Mireva";
    spec.width = 1100;
    spec.height = 760;
    spec.min_size = std::make_pair(480, 360);
    spec.visible = false;
    spec.file_drops = false;
    spec.clipboard_access = false;
    spec.allow_navigation = [label](const std::string& target) { return is_guest_origin(target, label); };
    spec.bridge = WindowBridge::guest;
    spec.ephemeral_data = true;
    spec.native_overlay = true;  // for the update toast
    return spec;
}

}  // namespace

rt::Task<CommandAnswer> open_fennelwick(App& app, CommandContext<OpenFennelwickArgs> context) {
    const std::string id = context.args.fennelwick_id;
    if (!is_fennelwick_id(id)) co_return fail(kInvalidFennelwickIdText);
    std::shared_ptr<FennelwickHost> host = app.fennelwick;
    std::shared_ptr<AuthService> auth = app.auth;
    if (!host) co_return fail(kFennelwickHostUnavailableText);
    if (!auth) co_return sign_in_required();
    LaunchTicket ticket = new_launch_ticket(host->launch_generation, context.args.session_epoch);

    auto locking = host->open_lock.lock();
    rt::AsyncMutex::Guard open_guard = co_await std::move(locking);

    auto keying = account_key(*auth);
    auto key_result = co_await std::move(keying);
    if (!key_result) co_return key_result.failure();
    const std::string key = *key_result;
    if (!ticket.is_current(app)) co_return fail(kReopenAccountChangedText);

    std::optional<std::string> found;
    {
        std::lock_guard lock(host->mutex);
        found = find_hosted_window(host->windows, ticket.session_epoch, key, id);
    }
    if (found) {
        Host* shell = &app.host;
        const std::string label = *found;
        // None: the entry's window is gone, so the entry is stale.
        auto focusing = run_on_main(*shell, [shell, label]() -> std::optional<Result<void>> {
            if (!shell->window_exists(label)) return std::nullopt;
            return bring_window_forward(*shell, label, {kCouldNotShowText, kCouldNotRestoreText, kCouldNotFocusText});
        });
        auto focused = co_await std::move(focusing);
        if (!focused.value) co_return fail(kCouldNotShowText);
        if (*focused.value) {
            const Result<void>& brought = **focused.value;
            if (!brought) co_return brought.failure();
            co_return nullptr;
        }
        forget_hosted_window(*host, label);
    }

    const std::string title = clean_window_title(context.args.title.value_or("Fennelwick"));
    const std::string placement_key = hosted_window_placement_key(key, id);
    const std::uint64_t epoch = ticket.session_epoch;
    auto token = random_token();
    if (!token) co_return token.failure();
    const std::string label = kHostedLabelPrefix + *token;
    const std::string url = "fennelwick://" + label + "/index.html";
    if (!Url::parse(url)) co_return fail(kOriginText);

    // Registered before anything that takes time, so that a change of session (which revokes the windows of
    // the session it leaves) ends this open and its presentation while the package is still on its way; the
    // window itself is made once the package is there.
    auto start = new_start_signal();
    {
        std::lock_guard lock(host->mutex);
        host->windows.insert_or_assign(label, HostedWindow{title, nullptr, start.first, ticket, epoch, std::nullopt});
    }
    HostedWindowGuard window_guard(app, host, label);
    auto watch = StartWatch::start(app.runtime, std::move(start.second));

    auto beginning = begin_launch(app, std::nullopt, placement_key, title + " \u2014 Mireva", ticket);
    auto pending = co_await std::move(beginning);
    if (!pending) co_return pending.failure();
    {
        std::lock_guard lock(host->mutex);
        auto it = host->windows.find(label);
        // Revoked while the presentation began: dropping it cancels it.
        if (it == host->windows.end()) co_return fail(kLaunchCancelledText);
        it->second.launch_token = pending->token();
    }

    auto loading = load_package_unless_ended(app, *watch, auth, host, key, id, epoch);
    auto package = co_await std::move(loading);
    if (!package) co_return fail(kLaunchCancelledText);
    if (!*package) co_return package->failure();

    auto confirming = ensure_same_account(*auth, key, epoch);
    auto confirmed = co_await std::move(confirming);
    if (!confirmed) co_return confirmed.failure();
    if (!ticket.is_current(app)) co_return fail(kLaunchCancelledText);
    {
        std::lock_guard lock(host->mutex);
        auto it = host->windows.find(label);
        if (it == host->windows.end()) co_return fail(kLaunchCancelledText);
        it->second.package = **package;
    }

    Host* shell = &app.host;
    auto building = run_on_main(*shell, [shell, host, spec = hosted_window_spec(label, url, title)] {
        if (!shell->create_window(spec).ok()) return false;
        if (host->install_accessories) host->install_accessories(spec.label);
        return true;
    });
    auto built = co_await std::move(building);
    if (!built.value.value_or(false)) co_return fail(kCreateWindowText);

    auto attaching = attach_launch(*pending, label);
    auto attached = co_await std::move(attaching);
    if (!attached) co_return attached.failure();

    auto waiting = wait_for_start(*watch, host->start_wait.load());
    const Wake outcome = co_await std::move(waiting);
    if (outcome == Wake::failed) co_return fail(kCouldNotStartText);
    if (outcome == Wake::closed) co_return fail(kLaunchCancelledText);
    if (outcome == Wake::timed_out) co_return fail(kTooSlowText);

    auto rechecking = ensure_same_account(*auth, key, epoch);
    auto rechecked = co_await std::move(rechecking);
    if (!rechecked) co_return rechecked.failure();
    if (!ticket.is_current(app)) co_return fail(kLaunchCancelledText);
    auto still = hosted_window_access(*host, label);
    if (!still) co_return still.failure();

    auto finishing = finish_launch(*pending, label);
    auto finished = co_await std::move(finishing);
    if (!finished) co_return finished.failure();
    {
        // The presentation completed: closing the window later has nothing of it left to cancel.
        std::lock_guard lock(host->mutex);
        if (auto it = host->windows.find(label); it != host->windows.end()) it->second.launch_token.reset();
    }
    window_guard.defuse();
    co_return nullptr;
}

rt::Task<CommandAnswer> list_fennelwick_windows(App& app, CommandContext<FennelwickEpochArgs> context) {
    const std::uint64_t epoch = context.args.session_epoch;
    std::shared_ptr<FennelwickHost> host = app.fennelwick;
    std::shared_ptr<AuthService> auth = app.auth;
    if (!host) co_return fail(kFennelwickHostUnavailableText);
    if (!auth) co_return sign_in_required();
    auto keying = account_key(*auth);
    auto key = co_await std::move(keying);
    if (!key) co_return key.failure();
    auto confirming = ensure_same_account(*auth, *key, epoch);
    auto confirmed = co_await std::move(confirming);
    if (!confirmed) co_return confirmed.failure();

    struct Row {
        std::string label, title, resource_id;
        bool open = false;
    };
    std::vector<Row> rows;
    {
        std::lock_guard lock(host->mutex);
        for (const auto& entry : host->windows) {
            const HostedWindow& window = entry.second;
            if (window.session_epoch != epoch || !window.package || window.package->scope != *key) continue;
            rows.push_back(Row{entry.first, window.title, window.package->fennelwick_id, false});
        }
    }
    Host* shell = &app.host;
    // Each row's window: -1 gone, 0 hidden or minimized, 1 open. Visible is asked first, then minimized; a
    // query without an answer counts as not open.
    auto querying = run_on_main(*shell, [shell, labels = rows] {
        std::vector<int> states;
        for (const auto& row : labels) {
            if (!shell->window_exists(row.label)) {
                states.push_back(-1);
                continue;
            }
            const bool open = shell->is_window_visible(row.label) &&
                              shell->is_window_minimized(row.label) == std::optional<bool>(false);
            states.push_back(open ? 1 : 0);
        }
        return states;
    });
    auto states = co_await std::move(querying);

    auto rechecking = ensure_same_account(*auth, *key, epoch);
    auto rechecked = co_await std::move(rechecking);
    if (!rechecked) co_return rechecked.failure();

    // The registry is a map, so the rows are already in label order, compared byte for byte.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // When the main thread could not be asked at all, every row is reported, and none as open.
        const int state = states.value && i < states.value->size() ? (*states.value)[i] : 0;
        if (state < 0) continue;
        out.push_back(nlohmann::ordered_json{{"id", rows[i].label},
                                             {"title", rows[i].title},
                                             {"resourceId", rows[i].resource_id},
                                             {"open", state == 1}});
    }
    co_return out;
}

}  // namespace mireva
