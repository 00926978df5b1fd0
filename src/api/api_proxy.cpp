#include "api/api_proxy.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <openssl/crypto.h>

#include "account/tokens.hpp"
#include "api/api_routes.hpp"
#include "deployments/api_path.hpp"
#include "net/http_client.hpp"

namespace mireva {
namespace {

bool is_sendable_method(std::string_view method) {
    return method == "GET" || method == "PUT" || method == "POST" || method == "PATCH" || method == "DELETE";
}

// A bearer token held by this request; wiped when the request ends, however it ends.
struct HeldToken {
    std::string text;
    HeldToken() = default;
    HeldToken(const HeldToken&) = delete;
    HeldToken& operator=(const HeldToken&) = delete;
    ~HeldToken() { wipe(); }
    void replace(std::string next) {
        wipe();
        text = std::move(next);
    }
    void wipe() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Compact JSON, keys in ascending byte order: nlohmann::json keeps an object's members in a std::map, whose
// std::string keys compare as unsigned bytes. Text that is not UTF-8 is refused rather than replaced, so the
// server never receives something other than what the caller built.
Result<std::optional<std::string>> serialise_body(const std::optional<nlohmann::json>& body) {
    if (!body) return std::optional<std::string>();
    std::string text;
    try {
        text = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return fail(kRequestBodyInvalidText);
    }
    if (text.size() > kApiRequestBodyCap) return fail(kRequestTooLargeText);
    return std::optional<std::string>(std::move(text));
}

// Under the session lock: the request URL and a token to send with it. The lock is released on return.
rt::Task<Result<std::string>> resolve_and_authorise(AuthService& auth, std::string path, std::uint64_t expected_epoch,
                                                    HeldToken& token) {
    auto locking = auth.lock_session();
    auto session = co_await std::move(locking);
    if (auth.session_epoch() != expected_epoch) co_return fail(kAccountChangedRetryText);
    auto url = resolve_api_path(current_api_base_url(auth), path);
    if (!url) co_return url.failure();
    if (is_native_account_route(url->pathname())) co_return fail(kNativeAccountRouteText);
    auto fetching = stored_access_token(auth, *session);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return fetched.failure();
    token.replace(std::move(*fetched));
    if (auth.session_epoch() != expected_epoch) co_return fail(kAccountChangedRetryText);
    co_return url->href();
}

// After a 401: renews the token only when the session still holds the one the server refused; another
// request may already have renewed it, and its new token is then taken as it is.
rt::Task<Result<void>> renew_token(AuthService& auth, std::uint64_t expected_epoch, HeldToken& token) {
    auto locking = auth.lock_session();
    auto session = co_await std::move(locking);
    if (auth.session_epoch() != expected_epoch) co_return fail(kAccountChangedRetryText);
    const bool still_held = session->access_token && session->access_token->token == token.text;
    auto fetching = current_access_token(auth, *session, still_held);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return fetched.failure();
    token.replace(std::move(*fetched));
    co_return success();
}

}  // namespace

rt::Task<Result<ApiResponse>> proxy_cloud_request(AuthService& auth, ApiRequest request, std::uint64_t expected_epoch) {
    if (!is_sendable_method(request.method)) co_return fail(kMethodNotAllowedText);
    auto serialised = serialise_body(request.body);
    if (!serialised) co_return serialised.failure();
    std::optional<std::string> body = std::move(*serialised);

    HeldToken token;
    auto authorising = resolve_and_authorise(auth, request.path, expected_epoch, token);
    auto target = co_await std::move(authorising);
    if (!target) co_return target.failure();

    std::optional<net::HttpResponse> final_response;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auth.session_epoch() != expected_epoch) co_return fail(kAccountChangedRetryText);
        net::HttpRequest http;
        http.method = request.method;
        http.url = *target;
        http.authorization = "Bearer " + token.text;
        if (body) {
            // The same bytes again on the retry; the last send may take them.
            http.body = net::HttpBody{"application/json", attempt == 0 ? *body : std::move(*body)};
        }
        http.body_cap = kApiResponseBodyCap;
        http.check_utf8 = true;
        // Runs on the client's engine thread: an answer for a session that has ended is not even read.
        http.on_head = [&auth, expected_epoch](const net::HttpResponseHead&) {
            return auth.session_epoch() == expected_epoch;
        };
        auto sending = auth.http_client()->send(std::move(http));
        auto outcome = co_await std::move(sending);
        if (!outcome.answered()) co_return fail(kServiceUnreachableText);
        if (auth.session_epoch() != expected_epoch || outcome.response->body_outcome == net::BodyOutcome::not_read) {
            co_return fail(kAccountChangedRetryText);
        }
        if (outcome.response->status == 401 && attempt == 0) {
            auto renewing = renew_token(auth, expected_epoch, token);
            auto renewed = co_await std::move(renewing);
            if (!renewed) co_return renewed.failure();
            continue;
        }
        final_response = std::move(outcome.response);
        break;
    }

    if (final_response->status < 200 || final_response->status > 599) co_return fail(kResponseStatusInvalidText);
    ApiResponse answer;
    answer.status = static_cast<std::uint16_t>(final_response->status);
    answer.content_type = api_content_type(final_response->headers.find("Content-Type"));
    const bool body_is_utf8 = final_response->body_is_utf8;
    auto text = net::read_capped_body(std::move(*final_response), kApiResponseBodyCap);
    if (!text) co_return text.failure();
    if (auth.session_epoch() != expected_epoch) co_return fail(kAccountChangedRetryText);
    if (!body_is_utf8) co_return fail(kResponseNotTextText);
    answer.body = std::move(*text);
    co_return std::move(answer);
}

}  // namespace mireva
