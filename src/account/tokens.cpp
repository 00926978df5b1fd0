/*
 * Manages the tokens of the signed-in session over a session that the caller has locked, except
 * current_profile and logout_session, which take the lock themselves. current_access_token reuses
 * an access token that is still fresh or refreshes it, and moves the session epoch whenever the
 * identity may have changed. logout_session queues the refresh token for revocation, and
 * flush_pending_revocations sends those revocations one by one, saving the record after each
 * success.
 */
#include "account/tokens.hpp"

#include <algorithm>
#include <utility>

#include "account/credential_store.hpp"
#include "account/oauth.hpp"
#include "net/http_status.hpp"

namespace mireva {
namespace {

// Two profiles name the same account in the same workspace: "id" and "workspaceId" equal as JSON values (a
// member missing on both sides counts as equal).
bool same_identity(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
    // Example: {"id":1} and {"id":1,"workspaceId":2} differ, because workspaceId is present on one
    // side only.
    for (const char* key : {"id", "workspaceId"}) {
        const auto in_a = a.find(key);
        const auto in_b = b.find(key);
        const bool has_a = in_a != a.end();
        const bool has_b = in_b != b.end();
        if (has_a != has_b) return false;
        if (has_a && *in_a != *in_b) return false;
    }
    return true;
}

}  // namespace

// force skips the reuse check. A token is reused only while its expiry is later than now plus
// kAccessTokenMargin; a reused token with no profile loaded gets the profile first.
rt::Task<Result<std::string>> current_access_token(AuthService& auth, AuthSession& session, bool force) {
    if (!force && session.access_token && session.access_token->expires_at > auth.clock().now() + kAccessTokenMargin) {
        std::string token = session.access_token->token;
        if (session.profile) co_return token;
        auto loading = load_profile(auth, token);
        auto profile = co_await std::move(loading);
        if (!profile) co_return profile.failure();
        session.profile = std::move(*profile);
        co_return token;
    }

    // Without a refresh token there is nothing to refresh, so the caller must sign in.
    if (!session.stored.refresh_token) co_return sign_in_required();
    auto fetching = fetch_auth_metadata(auth, session);
    auto discovery = co_await std::move(fetching);
    if (!discovery) co_return discovery.failure();

    auto posting = post_form(auth, discovery->token_endpoint,
                             {{"grant_type", "refresh_token"},
                              {"client_id", std::string(kClientId)},
                              {"refresh_token", *session.stored.refresh_token}});
    auto outcome = co_await std::move(posting);
    if (!outcome.answered()) co_return fail(kAuthUnavailableText);

    auto answer = read_token_response(std::move(*outcome.response));
    if (!answer) {
        // Only a sign-in-required answer means the refresh token was refused; any other failure
        // leaves the session unchanged.
        if (answer.kind() != FailureKind::sign_in_required) co_return answer.failure();
        // The server refused the refresh token: this device is signed out.
        session.stored.refresh_token.reset();
        session.access_token.reset();
        session.profile.reset();
        auth.advance_session_epoch();
        auto saving = save_stored_credentials(auth, session.stored);
        auto saved = co_await std::move(saving);
        if (!saved) co_return saved.failure();
        co_return sign_in_required();
    }

    auto storing = store_token_response(auth, session, *answer);
    auto stored = co_await std::move(storing);
    if (!stored) co_return stored.failure();

    // The earlier profile is kept to compare identities after the refresh; the session holds no
    // profile until the new one loads.
    std::optional<nlohmann::ordered_json> old_profile = std::move(session.profile);
    session.profile.reset();
    std::string token = session.access_token->token;
    auto loading = load_profile(auth, token);
    auto profile = co_await std::move(loading);
    if (!profile) {
        // A failed profile load leaves the session without a profile, so the epoch moves even
        // though the tokens were refreshed.
        auth.advance_session_epoch();
        co_return profile.failure();
    }
    // The epoch moves only when a profile existed before and the account or workspace differs; a
    // first load does not move it.
    if (old_profile && !same_identity(*old_profile, *profile)) auth.advance_session_epoch();
    session.profile = std::move(*profile);
    co_return token;
}

// Reloads the record from the store before answering, so the caller holds the lock and this runs
// against fresh stored state.
rt::Task<Result<std::string>> stored_access_token(AuthService& auth, AuthSession& session) {
    auto loading = load_stored_credentials(auth, session, false);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return loaded.failure();
    auto fetching = current_access_token(auth, session, false);
    auto token = co_await std::move(fetching);
    co_return token;
}

rt::Task<Result<std::optional<nlohmann::ordered_json>>> current_profile(AuthService& auth, bool interactive) {
    using Profile = std::optional<nlohmann::ordered_json>;
    auto locking = auth.lock_session();
    auto session = co_await std::move(locking);
    // Quietly, a store that keeps the profile waiting counts as unavailable: the page shows signed out at once
    // and hears from the core when the store answers after all.
    auto loading = load_stored_credentials(auth, *session, interactive,
                                           interactive ? StoreWait::until_answered : StoreWait::briefly);
    auto loaded = co_await std::move(loading);
    if (!loaded) {
        // Only the quiet path turns an unavailable store into signed out; an interactive call
        // reports it.
        if (!interactive && loaded.kind() == FailureKind::store_unavailable) co_return Profile();
        co_return loaded.failure();
    }
    if (!session->stored.refresh_token) co_return Profile();

    auto fetching = current_access_token(auth, *session, false);
    auto token = co_await std::move(fetching);
    if (!token) {
        // A refused refresh answers signed out rather than an error.
        if (token.kind() == FailureKind::sign_in_required) co_return Profile();
        co_return token.failure();
    }
    // current_access_token can answer a token without a profile, so the profile is loaded here
    // when it is missing.
    if (!session->profile) {
        auto reloading = load_profile(auth, *token);
        auto profile = co_await std::move(reloading);
        if (!profile) co_return profile.failure();
        session->profile = std::move(*profile);
    }
    // The profile is answered through with_desktop_epoch with the current epoch.
    co_return Profile(with_desktop_epoch(*session->profile, auth.session_epoch()));
}

rt::Task<Result<void>> logout_session(AuthService& auth) {
    auto locking = auth.lock_session();
    auto session = co_await std::move(locking);
    auto loading = load_stored_credentials(auth, *session, false);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return loaded.failure();

    // All in-memory session state is dropped and the epoch advanced before anything is saved, so
    // the sign-out holds locally even when the save fails.
    session->pending_sign_in.reset();
    session->access_token.reset();
    session->profile.reset();
    auth.advance_session_epoch();

    std::optional<std::string> token = std::move(session->stored.refresh_token);
    session->stored.refresh_token.reset();
    auto& pending = session->stored.pending_revocations;
    // A token already queued is not added twice.
    if (token && std::find(pending.begin(), pending.end(), *token) == pending.end())
        pending.push_back(std::move(*token));

    auto saving = save_stored_credentials(auth, session->stored);
    auto saved = co_await std::move(saving);
    // The flush runs even when the save failed; the save failure is reported first, since it
    // outranks a revocation still pending.
    auto flushing = flush_pending_revocations(auth, *session);
    auto flushed = co_await std::move(flushing);
    if (!saved) co_return fail(kSignOutSaveFailedText);
    if (!flushed) co_return fail(kRevocationPendingText);
    co_return success();
}

// An empty queue succeeds without fetching metadata.
rt::Task<Result<void>> flush_pending_revocations(AuthService& auth, AuthSession& session) {
    if (session.stored.pending_revocations.empty()) co_return success();
    auto fetching = fetch_auth_metadata(auth, session);
    auto discovery = co_await std::move(fetching);
    if (!discovery) co_return discovery.failure();

    while (!session.stored.pending_revocations.empty()) {
        auto posting = post_form(auth, discovery->revocation_endpoint,
                                 {{"token", session.stored.pending_revocations.back()},
                                  {"token_type_hint", "refresh_token"},
                                  {"client_id", std::string(kClientId)}},
                                 true);
        auto outcome = co_await std::move(posting);
        if (!outcome.answered() || !net::is_success_status(outcome.response->status))
            co_return fail(kAuthUnavailableText);
        // Saved after each revocation, so a later failure leaves in the record only the tokens not
        // yet revoked.
        session.stored.pending_revocations.pop_back();
        auto saving = save_stored_credentials(auth, session.stored);
        auto saved = co_await std::move(saving);
        if (!saved) co_return saved.failure();
    }
    co_return success();
}

}  // namespace mireva
