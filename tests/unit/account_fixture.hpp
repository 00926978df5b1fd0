#pragma once
// An application on the fake host whose account service talks to the local HTTPS test service through the
// real client, keeps its saved account in a scriptable in-memory store and reads a clock the test moves.
// A hosted window and an account-menu snapshot of the first epoch are in place, so a test sees whether the
// session-change follow-ups ran, and for which epoch.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/auth_service.hpp"
#include "account/oauth.hpp"
#include "account/sign_in.hpp"
#include "account/sign_in_callback.hpp"
#include "commands/dispatch.hpp"
#include "fennelwick/fennelwick_host.hpp"
#include "kernel/url.hpp"
#include "shell_fixture.hpp"
#include "support/block_on.hpp"
#include "support/manual_clock.hpp"
#include "support/memory_credential_store.hpp"
#include "support/test_network.hpp"
#include "testservice/test_service.hpp"

namespace mireva::test {

// What the account says while the hosted service cannot be reached: the text itself, so that a changed text fails.
inline constexpr const char* kAuthUnavailable =
    "Mireva authentication is unavailable. Check your connection and retry.";

class AccountFixture : public ShellFixture {
protected:
    AccountFixture() {
        clock = std::make_shared<ManualClock>();
        auth = make_auth("api.test", store);
        app.auth = auth;
        app.fennelwick = std::make_shared<FennelwickHost>(root / "cache" / "fennelwicks-v1");
        arm_followup_probes();
    }

    ~AccountFixture() override {
        // Tasks end and clients close before the service stops; a read the test still holds would keep the
        // blocking pool from ending.
        store->release_quiet_reads();
        runtime.shutdown();
        app.auth.reset();
        auth.reset();
    }

    std::shared_ptr<AuthService> make_auth(const std::string& host_name,
                                           std::shared_ptr<MemoryCredentialStore> with_store) {
        auto url = Url::parse(service.base_url(host_name));
        return new_auth_service(runtime, *url, std::move(with_store), test_network_for(service), clock).value();
    }

    // Runs a task to its end from the test thread (results need not be default-constructible).
    template <class T>
    T run(rt::Task<T> task) {
        if constexpr (std::is_void_v<T>) {
            mireva::test::block_on(runtime, std::move(task));
        } else {
            auto wrapped = [](rt::Task<T> inner) -> rt::Task<std::optional<T>> {
                auto value = co_await std::move(inner);
                co_return std::optional<T>(std::move(value));
            };
            return std::move(*mireva::test::block_on(runtime, wrapped(std::move(task))));
        }
    }

    // Runs an operation that needs the locked session, as the account code calls it.
    template <class T>
    T locked(std::function<rt::Task<T>(AuthService&, AuthSession&)> operation) {
        return run(
            [](AuthService& auth_service, std::function<rt::Task<T>(AuthService&, AuthSession&)> op) -> rt::Task<T> {
                auto locking = auth_service.lock_session();
                auto session = co_await std::move(locking);
                auto step = op(auth_service, *session);
                auto value = co_await std::move(step);
                co_return value;
            }(*auth, std::move(operation)));
    }

    // The saved record as JSON (null when nothing was saved).
    nlohmann::json saved_record() const {
        auto secret = store->secret();
        return secret ? nlohmann::json::parse(*secret) : nlohmann::json(nullptr);
    }

    static std::string record(const std::optional<std::string>& refresh, const std::vector<std::string>& pending = {}) {
        nlohmann::ordered_json value;
        value["refresh_token"] = refresh ? nlohmann::ordered_json(*refresh) : nlohmann::ordered_json(nullptr);
        value["pending_revocations"] = pending;
        return value.dump();
    }

    // Saved as signed in with tokens the service issued (the first use refreshes them).
    std::string start_signed_in() {
        auto tokens = service.issue_tokens(service.default_account_id());
        store->set_secret(record(tokens.refresh_token));
        return tokens.refresh_token;
    }

    // The redirect the browser would be sent to for an authorization URL.
    std::string browse(const std::string& authorize_url) {
        auto options = net::shared_client_options();
        options.test_network = app.test_network ? *app.test_network : test_network_for(service);
        auto browser = net::HttpClient::create(options).value();
        net::HttpRequest request;
        request.url = authorize_url;
        auto outcome = mireva::test::block_on(runtime, browser->send(std::move(request)));
        if (!outcome.answered()) return {};
        const std::string* location = outcome.response->headers.find("Location");
        return location ? *location : std::string();
    }

    std::string begin() {
        auto url = run(begin_sign_in(app));
        EXPECT_TRUE(url.ok()) << (url.ok() ? "" : url.error());
        if (!url.ok() || !url->has_value()) return {};
        return **url;
    }

    // The text the last callback recorded, taken out.
    std::optional<std::string> take_callback_error() {
        std::lock_guard lock(app.callback_error.mutex);
        return std::exchange(app.callback_error.text, std::nullopt);
    }

    void callback(const std::string& url) { run(handle_sign_in_callback(app, url)); }

    // A full browser sign-in; answers the callback's recorded failure, if any.
    std::optional<std::string> sign_in() {
        callback(browse(begin()));
        return take_callback_error();
    }

    AuthSession session_copy() {
        return run([](AuthService& auth_service) -> rt::Task<AuthSession> {
            auto locking = auth_service.lock_session();
            auto session = co_await std::move(locking);
            co_return *session;
        }(*auth));
    }

    template <class F>
    void with_session(F change) {
        run([](AuthService& auth_service, F f) -> rt::Task<void> {
            auto locking = auth_service.lock_session();
            auto session = co_await std::move(locking);
            f(*session);
        }(*auth, std::move(change)));
    }

    // The arguments a page would send, read by the command's own reader when a body takes them.
    struct PageArgs {
        nlohmann::json args;
        template <class Args>
        operator CommandContext<Args>() const {
            CommandArgs reader("test", args);
            CommandContext<Args> context;
            context.caller = WebviewRef{"main", 1};
            context.args.read(reader);
            EXPECT_FALSE(reader.refusal().has_value()) << reader.refusal().value_or("");
            return context;
        }
    };
    static PageArgs command_args(nlohmann::json args = nlohmann::json::object()) { return PageArgs{std::move(args)}; }

    // An account-menu snapshot, a launcher layout and a hosted window of the current epoch.
    void arm_followup_probes() {
        const auto epoch = auth->session_epoch();
        {
            std::lock_guard lock(app.account_menu.mutex);
            app.account_menu.snapshot = AccountMenuSnapshot{epoch, 1, "", {}, true};
        }
        {
            std::lock_guard lock(app.launcher_state.mutex);
            app.launcher_state.layout.phase = LauncherPhase::shown;
            app.launcher_state.layout.epoch = epoch;
        }
        std::lock_guard lock(app.fennelwick->mutex);
        HostedWindow probe;
        probe.ticket = new_launch_ticket(app.fennelwick->launch_generation, epoch);
        probe.session_epoch = epoch;
        app.fennelwick->windows["fennelwick-probe"] = std::move(probe);
    }

    // Whether the follow-ups ran for the epoch the probes were armed in.
    bool followups_ran() {
        host.run_posted();
        bool menu_disabled = false;
        {
            std::lock_guard lock(app.account_menu.mutex);
            menu_disabled = app.account_menu.snapshot && !app.account_menu.snapshot->enabled;
        }
        bool launcher_reset = false;
        {
            std::lock_guard lock(app.launcher_state.mutex);
            launcher_reset = app.launcher_state.layout.phase == LauncherPhase::none;
        }
        bool revoked = false;
        {
            std::lock_guard lock(app.fennelwick->mutex);
            revoked = app.fennelwick->windows.empty();
        }
        EXPECT_TRUE(menu_disabled == revoked && launcher_reset == revoked) << "only part of the follow-ups ran";
        return menu_disabled && launcher_reset && revoked;
    }

    testservice::TestService service;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<AuthService> auth;
};

}  // namespace mireva::test
