#pragma once
// The account service of the selected deployment. It owns
//   - the one HTTP client through which every account and API request leaves,
//   - the endpoint: the API base URL and the credential store, which only a deployment switch changes, and
//     then both together,
//   - the AuthSession behind an asynchronous FIFO lock that is held across network waits, so sign-in,
//     refresh, profile loads, sign-out, workspace switch, account_key and the proxy's token steps never
//     interleave,
//   - the session epoch, which counts every change of account, workspace or deployment.
//
// Lock order: the session lock, then briefly the endpoint lock (to copy the URL or the store), then the
// credential store's own lock, taken only on the run time's blocking pool. Nothing takes the session lock
// while holding either of the others, and nothing on the main thread ever waits for the session lock.
//
// Token handling built on this service (current_access_token, current_profile, ...) is in account/tokens.hpp;
// the OAuth exchanges in account/oauth.hpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/auth_session.hpp"
#include "account/clock.hpp"
#include "account/oauth_answers.hpp"  // sign_in_required, AccountIdentity
#include "account/quiet_store_read.hpp"
#include "kernel/result.hpp"
#include "kernel/signal.hpp"
#include "kernel/url.hpp"
#include "net/http_client.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

class CredentialStore;

inline constexpr const char* kSecureNetworkingUnavailable = "Could not initialize secure Mireva networking.";

// How long the signed-in profile waits for a quiet read of the credential store, counted from the read's
// start: a store that has not answered by then (a Secret Service still being started, or one that never
// comes up) counts as unavailable, so the first screen shows signed out instead of waiting for it.
inline constexpr std::chrono::milliseconds kQuietReadPatience{1000};

class AuthService {
public:
    // Exclusive access to the session while it is held; released when it goes out of scope.
    class SessionLock {
    public:
        SessionLock() = default;
        SessionLock(rt::AsyncMutex::Guard guard, AuthSession* session) : guard_(std::move(guard)), session_(session) {}

        AuthSession& operator*() const { return *session_; }
        AuthSession* operator->() const { return session_; }
        bool owns_lock() const { return guard_.owns_lock(); }
        void release() {
            guard_.release();
            session_ = nullptr;
        }

    private:
        rt::AsyncMutex::Guard guard_;
        AuthSession* session_ = nullptr;
    };

    AuthService(rt::Runtime& runtime, std::shared_ptr<net::HttpClient> http_client, Url api_base_url,
                std::shared_ptr<CredentialStore> credential_store,
                std::shared_ptr<const MonotonicClock> clock = steady_clock());
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    // The one client, with its connection pool, through which every account and API request leaves.
    const std::shared_ptr<net::HttpClient>& http_client() const { return http_client_; }
    // Where credential store calls run (its blocking pool).
    rt::Runtime& runtime() const { return runtime_; }
    const MonotonicClock& clock() const { return *clock_; }

    // A copy of the API base URL; a switch that replaces it later does not change a request under way.
    Url api_base_url() const;
    std::shared_ptr<CredentialStore> credential_store() const;

    // A deployment switch: the API base URL and the credential store change together, so a reader sees
    // either the old pair or the new one. The caller holds the session lock and resets the session.
    void replace_endpoint(Url api_base_url, std::shared_ptr<CredentialStore> credential_store);

    // Waits its turn (first come, first served) for the session. Never await this on the main thread.
    rt::Task<SessionLock> lock_session();

    // The quiet read of the current credential store: the one kept (under way, or answered and not yet
    // taken), or a new one, which a brief wait waits for as long as `patience` allows when given, else
    // `quiet_read_patience()`. Setup starts the first one early, with the first screen's patience, so the
    // store's answer overlaps the page's load; every later read has the service's own.
    std::shared_ptr<QuietStoreRead> quiet_store_read(
        std::optional<std::chrono::steady_clock::duration> patience = std::nullopt);
    // Stops keeping `read` once its answer was taken; without one, stops keeping whatever is kept (the store
    // is about to be written, so an answer read before would be out of date).
    void forget_quiet_store_read(const std::shared_ptr<QuietStoreRead>& read = nullptr);
    // Announced when a quiet read that a reader had given up on answers after all with a saved record that
    // a new look at the account would report (a refresh token, or a record that cannot be read).
    Signal<>& saved_record_arrived_late() const { return *saved_record_arrived_late_; }
    // How long a brief wait waits for a read started from now on (see kQuietReadPatience); tests change it.
    void set_quiet_read_patience(std::chrono::steady_clock::duration patience) { quiet_read_patience_ = patience; }
    std::chrono::steady_clock::duration quiet_read_patience() const { return quiet_read_patience_; }

    std::uint64_t session_epoch() const { return session_epoch_.load(std::memory_order_seq_cst); }
    // Adds one and answers the new epoch. Only the places that end or change a session call this.
    std::uint64_t advance_session_epoch() { return session_epoch_.fetch_add(1, std::memory_order_seq_cst) + 1; }

private:
    rt::Runtime& runtime_;
    const std::shared_ptr<net::HttpClient> http_client_;
    const std::shared_ptr<const MonotonicClock> clock_;
    mutable std::shared_mutex endpoint_mutex_;
    Url api_base_url_;
    std::shared_ptr<CredentialStore> credential_store_;
    std::shared_ptr<QuietStoreRead> quiet_read_;  // under endpoint_mutex_
    const std::shared_ptr<Signal<>> saved_record_arrived_late_ = std::make_shared<Signal<>>();
    std::chrono::steady_clock::duration quiet_read_patience_ = kQuietReadPatience;
    rt::AsyncMutex session_mutex_;
    AuthSession session_;
    std::atomic<std::uint64_t> session_epoch_{1};
};

// The client is built with the shared settings (redirects off, 10 s to connect, 45 s per request, the user
// agent); a test may add its own network settings and clock in code.
Result<std::shared_ptr<AuthService>> new_auth_service(rt::Runtime& runtime, Url api_base_url,
                                                      std::shared_ptr<CredentialStore> store,
                                                      std::optional<net::TestNetwork> test_network = std::nullopt,
                                                      std::shared_ptr<const MonotonicClock> clock = steady_clock());

// A copy of the service's API base URL.
Url current_api_base_url(const AuthService& auth);

// How long a quiet load waits for the store: until it answers, or only as long as the read's patience allows
// (for the signed-in profile, which the first screen waits for).
enum class StoreWait { until_answered, briefly };

// Fills the session from the credential store, at most once with success per session: later calls return at
// once. `interactive` lets the system ask the user to unlock the store. A quiet load takes the answer of the
// quiet read already under way or answered (`quiet_store_read`) instead of reading again; waiting `briefly`,
// a read that is still under way past its patience is the unavailable text and goes on for the next load. A store that
// cannot be read (locked, unreachable, a blocking worker that gave no answer) is the unavailable text and leaves the
// session as it was, so nothing the user had is ever taken for "no saved account" and overwritten; a record that cannot
// be read is "The saved desktop account is invalid." and stays in the store until the next save replaces it.
// The caller holds the session lock.
rt::Task<Result<void>> load_stored_credentials(AuthService& auth, AuthSession& session, bool interactive,
                                               StoreWait wait = StoreWait::until_answered);

// Writes the record to the credential store on the blocking pool. Changes nothing in the session.
rt::Task<Result<void>> save_stored_credentials(AuthService& auth, const StoredCredentials& stored);

// Lower-case hex SHA-256 over the API base URL text, the profile id and the workspace id joined by line
// feeds: the same account in the same workspace of the same deployment always has the same key. Takes the
// session lock. Fails with "Sign in to Mireva to continue." without a profile of a valid identity.
rt::Task<Result<std::string>> account_key(AuthService& auth);

}  // namespace mireva
