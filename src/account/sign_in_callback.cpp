/*
 * Completes a browser sign-in from the redirect URL. finish_sign_in runs under the session lock:
 * it checks that an attempt is pending and still current, that the state matches and that the code
 * is well formed, and only then consumes the attempt and exchanges the code for tokens. After the
 * tokens are stored it advances the epoch and loads the profile. handle_sign_in_callback wraps it
 * for a deep link, announces a session change when the epoch moved, records any failure text and
 * always announces that the callback was handled.
 */
#include "account/sign_in_callback.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "account/auth_service.hpp"
#include "account/callback_error.hpp"
#include "account/callback_url.hpp"
#include "account/oauth.hpp"
#include "account/session_events.hpp"
#include "account/sign_in.hpp"
#include "handle/app.hpp"
#include "kernel/url.hpp"

namespace mireva {
namespace {

constexpr const char* kNoSignInPendingText = "No sign-in is pending.";
constexpr const char* kAttemptExpiredText = "This sign-in attempt expired. Start sign-in again.";
constexpr const char* kStateMismatchText = "The sign-in callback does not match this sign-in attempt.";

// Only access_denied and temporarily_unavailable have texts of their own; every other server error
// gets the generic restart text.
const char* server_error_text(const std::string& error) {
    if (error == "access_denied") return "Sign-in was declined.";
    if (error == "temporarily_unavailable") return kAuthUnavailableText;
    return "Sign-in failed. Start sign-in again.";
}

}  // namespace

rt::Task<Result<void>> finish_sign_in(AuthService& auth, std::string url_text) {
    auto locking = auth.lock_session();
    auto session = co_await std::move(locking);
    // Checked before the URL is parsed, so a redirect with nothing pending fails the same way
    // whatever it contains.
    if (!session->pending_sign_in) co_return fail(kNoSignInPendingText);
    const auto epoch_now = auth.session_epoch();

    auto url = read_callback_url(url_text);
    if (!url) co_return url.failure();

    const PendingSignIn& attempt = *session->pending_sign_in;
    // Example: an attempt started at t fails at t + 601 s against the 600 s lifetime, as does any
    // attempt made before the epoch last moved. The expired attempt is not cleared here.
    if (auth.clock().now() - attempt.started > kSignInAttemptLifetime || attempt.epoch != epoch_now) {
        co_return fail(kAttemptExpiredText);
    }
    auto parameters = callback_parameters(*url);
    // A callback_parameters result of none is reported as a duplicated parameter.
    if (!parameters) co_return fail(kDuplicateParametersText);
    auto state = require_callback_state(parameters->state);
    if (!state) co_return state.failure();
    // A state mismatch returns before the error or code is read, so a forged redirect cannot
    // cancel the real attempt.
    if (!constant_time_eq(*state, attempt.state)) co_return fail(kStateMismatchText);

    if (parameters->error) {
        // An error together with a code is malformed and keeps the attempt; a plain server error
        // ends it.
        if (parameters->code) co_return fail(kCallbackInvalidText);
        session->pending_sign_in.reset();
        co_return fail(server_error_text(*parameters->error));
    }
    auto code = require_authorization_code(valid_authorization_code(parameters->code));
    if (!code) co_return code.failure();

    // The attempt is consumed before any network call, so a failing exchange ends it and a second
    // redirect finds nothing pending.
    std::optional<PendingSignIn> taken = std::move(session->pending_sign_in);
    session->pending_sign_in.reset();
    if (!taken) co_return fail(kNoSignInPendingText);

    auto fetching = fetch_auth_metadata(auth, *session);
    auto discovery = co_await std::move(fetching);
    if (!discovery) co_return discovery.failure();
    auto token_endpoint = Url::parse(discovery->token_endpoint);
    if (!token_endpoint) co_return fail(kAuthUnavailableText);
    auto posting = post_form(auth, token_endpoint->href(),
                             {{"grant_type", "authorization_code"},
                              {"client_id", std::string(kClientId)},
                              {"redirect_uri", std::string(kRedirectUri)},
                              {"code", *code},
                              {"code_verifier", taken->verifier}});
    auto outcome = co_await std::move(posting);
    // No answer at all from the token endpoint is reported as the service being unavailable.
    if (!outcome.answered()) co_return fail(kAuthUnavailableText);
    auto answer = read_token_response(std::move(*outcome.response));
    if (!answer) co_return answer.failure();
    auto storing = store_token_response(auth, *session, std::move(*answer));
    auto stored = co_await std::move(storing);
    if (!stored) co_return stored.failure();

    // Advanced once the new tokens are stored, even when the profile load below then fails, so the
    // follow-ups of a session change still run.
    auth.advance_session_epoch();
    if (!session->access_token) co_return sign_in_required();
    auto loading = load_profile(auth, session->access_token->token);
    auto profile = co_await std::move(loading);
    if (!profile) co_return profile.failure();
    session->profile = std::move(*profile);
    co_return success();
}

// Without an auth service the callback records the no-pending-sign-in failure.
rt::Task<void> handle_sign_in_callback(App& app, std::string url_text) {
    auto auth = app.auth;
    Result<void> finished = fail(kNoSignInPendingText);
    // Read before finish_sign_in runs, so the epoch that ended is the one announced.
    const auto epoch_at_start = auth ? auth->session_epoch() : 0;
    if (auth) {
        auto finishing = finish_sign_in(*auth, std::move(url_text));
        finished = co_await std::move(finishing);
        if (auth->session_epoch() != epoch_at_start) announce_session_change(app, epoch_at_start);
    }
    if (!finished) {
        std::lock_guard lock(app.callback_error.mutex);
        // Saved with the prefix for the next status report; a success leaves any earlier text in
        // place.
        app.callback_error.text = std::string(kSignInFailedPrefix) + finished.error();
    }
    // Announced on success and on failure alike.
    app.session_events.sign_in_handled.announce();
}

}  // namespace mireva
