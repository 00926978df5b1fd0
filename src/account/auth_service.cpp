/*
 * Builds the account service and the credential load and save paths around it. The API base URL,
 * the credential store and the kept quiet read share a reader-writer lock, so a deployment switch
 * replaces them together and drops a read of the old store. read_store chooses between an
 * interactive blocking load and the kept quiet read. load_stored_credentials turns that answer
 * into session state at most once. save_stored_credentials discards any kept read before writing.
 * account_key hashes the endpoint and profile identity into a stable key.
 */
#include "account/auth_service.hpp"

#include <mutex>
#include <utility>

#include <openssl/crypto.h>

#include "account/credential_store.hpp"
#include "kernel/text.hpp"

namespace mireva {

// A null clock falls back to steady_clock().
AuthService::AuthService(rt::Runtime& runtime, std::shared_ptr<net::HttpClient> http_client, Url api_base_url,
                         std::shared_ptr<CredentialStore> credential_store, std::shared_ptr<const MonotonicClock> clock)
    : runtime_(runtime),
      http_client_(std::move(http_client)),
      clock_(clock ? std::move(clock) : steady_clock()),
      api_base_url_(std::move(api_base_url)),
      credential_store_(std::move(credential_store)) {}

Url AuthService::api_base_url() const {
    std::shared_lock lock(endpoint_mutex_);
    return api_base_url_;
}

std::shared_ptr<CredentialStore> AuthService::credential_store() const {
    std::shared_lock lock(endpoint_mutex_);
    return credential_store_;
}

void AuthService::replace_endpoint(Url api_base_url, std::shared_ptr<CredentialStore> credential_store) {
    std::unique_lock lock(endpoint_mutex_);
    api_base_url_ = std::move(api_base_url);
    credential_store_ = std::move(credential_store);
    // A read of the old store must not be handed out once the new store is in place, so it is
    // dropped and cleared.
    if (quiet_read_) std::exchange(quiet_read_, nullptr)->drop();
}

std::shared_ptr<QuietStoreRead> AuthService::quiet_store_read(
    std::optional<std::chrono::steady_clock::duration> patience) {
    std::unique_lock lock(endpoint_mutex_);
    // A kept read is reused only if it reads the current store; a leftover read of another store
    // is dropped and replaced.
    if (quiet_read_ && quiet_read_->store() == credential_store_) return quiet_read_;
    if (quiet_read_) quiet_read_->drop();
    quiet_read_ = QuietStoreRead::start(runtime_, credential_store_, patience.value_or(quiet_read_patience_),
                                        [arrived = saved_record_arrived_late_](const QuietStoreRead::Answer& answer) {
                                            if (answer && answer->has_value() && record_reports_account(**answer))
                                                arrived->announce();
                                        });
    return quiet_read_;
}

void AuthService::forget_quiet_store_read(const std::shared_ptr<QuietStoreRead>& read) {
    std::unique_lock lock(endpoint_mutex_);
    // Given a read, it is forgotten only if it is still the kept one, so a newer read started
    // meanwhile survives. Given null, whatever is kept goes.
    if (!quiet_read_ || (read && quiet_read_ != read)) return;
    std::exchange(quiet_read_, nullptr)->drop();
}

rt::Task<AuthService::SessionLock> AuthService::lock_session() {
    auto locking = session_mutex_.lock();
    auto guard = co_await std::move(locking);
    co_return SessionLock(std::move(guard), &session_);
}

Result<std::shared_ptr<AuthService>> new_auth_service(rt::Runtime& runtime, Url api_base_url,
                                                      std::shared_ptr<CredentialStore> store,
                                                      std::optional<net::TestNetwork> test_network,
                                                      std::shared_ptr<const MonotonicClock> clock) {
    auto options = net::shared_client_options();
    options.test_network = std::move(test_network);
    auto client = net::HttpClient::create(std::move(options));
    // Any failure to build the client becomes the one fixed networking text.
    if (!client) return fail(kSecureNetworkingUnavailable);
    return std::make_shared<AuthService>(runtime, std::move(*client), std::move(api_base_url), std::move(store),
                                         std::move(clock));
}

Url current_api_base_url(const AuthService& auth) { return auth.api_base_url(); }

namespace {

// The store's answer, read as the caller asked.
rt::Task<std::optional<QuietStoreRead::Answer>> read_store(AuthService& auth, bool interactive, StoreWait wait) {
    if (interactive) {
        auto store = auth.credential_store();
        auto reading = auth.runtime().blocking([store] { return store->load(); });
        auto answer = co_await std::move(reading);
        // Whatever a quiet read kept is older than this.
        if (answer && *answer) auth.forget_quiet_store_read();
        co_return answer;
    }
    auto read = auth.quiet_store_read();
    std::optional<QuietStoreRead::Clock::time_point> deadline;
    // The deadline counts from the read's start, not from this call. A read started at time t with
    // 1000 ms patience is waited for only until t + 1000 ms, however late the wait begins;
    // until_answered sets no deadline.
    if (wait == StoreWait::briefly) deadline = read->started() + read->patience();
    auto waiting = read->wait(deadline);
    auto answer = co_await std::move(waiting);
    // Taken: the next load reads again. Still under way: it stays for the next load.
    if (answer) auth.forget_quiet_store_read(read);
    co_return answer;
}

}  // namespace

rt::Task<Result<void>> load_stored_credentials(AuthService& auth, AuthSession& session, bool interactive,
                                               StoreWait wait) {
    if (session.credentials_loaded) co_return success();
    auto reading = read_store(auth, interactive, wait);
    auto answer = co_await std::move(reading);
    // No answer (past the deadline, or no result from the worker) is the unavailable text, and the
    // session is left untouched.
    if (!answer) co_return credential_store_unavailable();
    Result<std::optional<std::string>>& loaded = *answer;
    if (!loaded) co_return loaded.failure();
    // An empty store still counts as loaded, so later calls return at once with no record.
    if (!loaded->has_value()) {
        session.credentials_loaded = true;
        co_return success();
    }
    std::string& text = **loaded;
    auto record = parse_stored_credentials(text);
    // The plain text is wiped right after parsing, whether or not parsing succeeded.
    OPENSSL_cleanse(text.data(), text.size());
    if (!record) co_return record.failure();
    session.stored = std::move(*record);
    session.credentials_loaded = true;
    co_return success();
}

rt::Task<Result<void>> save_stored_credentials(AuthService& auth, const StoredCredentials& stored) {
    // Dropped first, so no answer read before this write is served afterwards.
    auth.forget_quiet_store_read();
    auto store = auth.credential_store();
    // Shared so that the blocking task saves and then wipes the same buffer, wherever it runs.
    auto text = std::make_shared<std::string>(serialize_stored_credentials(stored));
    auto saving = auth.runtime().blocking([store, text] {
        auto saved = store->save(*text);
        OPENSSL_cleanse(text->data(), text->size());
        return saved;
    });
    auto answer = co_await std::move(saving);
    if (!answer) co_return credential_store_unavailable();
    co_return std::move(*answer);
}

rt::Task<Result<std::string>> account_key(AuthService& auth) {
    auto locking = auth.lock_session();
    auto session = co_await std::move(locking);
    if (!session->profile) co_return sign_in_required();
    auto identity = profile_identity(*session->profile, auth.session_epoch());
    if (!identity) co_return sign_in_required();
    // The API base URL text, the profile id and the workspace id joined by line feeds, for example
    // "<href>\n<id>\n<workspace id>"; changing any of the three changes the key.
    const std::string text = current_api_base_url(auth).href() + "\n" + identity->id + "\n" + identity->workspace_id;
    co_return sha256_text_hex(text);
}

}  // namespace mireva
