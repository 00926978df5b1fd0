/*
 * Sends the account requests that sign-in and refresh share, and keeps their results in the
 * session. Metadata is fetched once and cached on the AuthSession. Token answers are read from a
 * capped body that is wiped afterwards, then validated again and stored. Profile loads and form
 * posts send through the service's shared HTTP client and await the outcome, so callers must
 * already hold the session lock while session fields are written across these waits.
 */
#include "account/oauth.hpp"

#include <limits>

#include <openssl/crypto.h>

#include "deployments/api_path.hpp"
#include "kernel/json.hpp"
#include "kernel/text.hpp"
#include "kernel/url.hpp"
#include "net/http_status.hpp"

namespace mireva {
namespace {}  // namespace

rt::Task<Result<Discovery>> fetch_auth_metadata(AuthService& auth, AuthSession& session) {
    // Only a result that passed every check is cached, so a failed fetch is tried again on the
    // next call.
    if (session.discovery) co_return *session.discovery;
    const Url base = current_api_base_url(auth);
    auto url = Url::parse(kMetadataPath, &base);
    if (!url) co_return fail(kAuthUnavailableText);

    net::HttpRequest request;
    request.method = "GET";
    request.url = url->href();
    request.body_cap = kAccountAnswerCap;
    auto sending = auth.http_client()->send(std::move(request));
    auto outcome = co_await std::move(sending);
    // A transport failure and a non-2xx status give the same unavailable text; the body of a
    // refused answer is not read.
    if (!outcome.answered() || !net::is_success_status(outcome.response->status)) co_return fail(kAuthUnavailableText);
    auto body = net::read_capped_body(std::move(*outcome.response), kAccountAnswerCap);
    if (!body) co_return body.failure();
    auto discovery = read_auth_metadata(*body, base);
    if (!discovery) co_return discovery.failure();
    session.discovery = *discovery;
    co_return std::move(*discovery);
}

Result<TokenResponse> read_token_response(net::HttpResponse&& response) {
    // The status is taken before the response is moved into the body reader. The body held the
    // tokens in clear text, so it is wiped once parsed; the answer keeps its own strings.
    const int status = response.status;
    auto body = net::read_capped_body(std::move(response), kAccountAnswerCap);
    if (!body) return body.failure();
    auto answer = read_token_answer(status, *body);
    OPENSSL_cleanse(body->data(), body->size());
    return answer;
}

rt::Task<Result<void>> store_token_response(AuthService& auth, AuthSession& session, TokenResponse answer) {
    if (auto valid = validate_token_response(answer); !valid) co_return valid.failure();
    const auto now = auth.clock().now();
    using Duration = MonotonicClock::time_point::duration;
    // expires_in is bounded by the whole seconds left before the clock's maximum, so now plus
    // expires_in cannot overflow; with 3600, expires_at is one hour past now.
    const auto headroom = MonotonicClock::time_point::max() - now;
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(headroom).count();
    if (limit < 0 || answer.expires_in > static_cast<std::uint64_t>(limit)) co_return fail(kInvalidExpiryText);
    const auto expires_at = now + std::chrono::duration_cast<Duration>(std::chrono::seconds(answer.expires_in));

    session.stored.refresh_token = answer.refresh_token;
    // The old access token is dropped before the save is awaited, so it never stands beside the
    // new refresh token.
    session.access_token.reset();
    auto saving = save_stored_credentials(auth, session.stored);
    auto saved = co_await std::move(saving);
    if (!saved) co_return saved.failure();
    session.access_token = AccessToken{answer.access_token, expires_at};
    co_return success();
}

// The token is taken by value, so the coroutine frame keeps its own copy while the request is
// awaited.
rt::Task<Result<nlohmann::ordered_json>> load_profile(AuthService& auth, std::string access_token) {
    auto url = resolve_api_path(current_api_base_url(auth), kProfilePath);
    if (!url) co_return url.failure();
    net::HttpRequest request;
    request.method = "GET";
    request.url = url->href();
    request.authorization = "Bearer " + access_token;
    request.body_cap = kAccountAnswerCap;
    auto sending = auth.http_client()->send(std::move(request));
    auto outcome = co_await std::move(sending);
    if (!outcome.answered()) co_return fail(kAuthUnavailableText);
    // An answer with a failing status is told apart from no answer at all: it gets the profile
    // text, not the unavailable one.
    if (!net::is_success_status(outcome.response->status)) co_return fail(kProfileUnavailableText);
    auto body = net::read_capped_body(std::move(*outcome.response), kAccountAnswerCap);
    if (!body) co_return body.failure();
    co_return read_profile(*body);
}

nlohmann::ordered_json with_desktop_epoch(const nlohmann::ordered_json& profile, std::uint64_t epoch) {
    // Works on a copy so the session's cached profile stays without the key; an existing
    // desktopEpoch is replaced, a new one is appended last.
    nlohmann::ordered_json copy = profile;
    copy["desktopEpoch"] = epoch;
    return copy;
}

rt::Task<net::HttpOutcome> post_form(AuthService& auth, std::string url,
                                     std::vector<std::pair<std::string, std::string>> fields, bool discard_body) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = net::HttpBody{"application/x-www-form-urlencoded", form_urlencode(fields)};
    request.body_cap = kAccountAnswerCap;
    request.discard_body = discard_body;
    auto sending = auth.http_client()->send(std::move(request));
    // The outcome is returned as it is; status and body are left to the caller.
    auto outcome = co_await std::move(sending);
    co_return outcome;
}

}  // namespace mireva
