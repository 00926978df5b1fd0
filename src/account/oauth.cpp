#include "account/oauth.hpp"

#include <algorithm>
#include <limits>

#include <openssl/crypto.h>

#include "deployments/api_path.hpp"
#include "kernel/json.hpp"
#include "kernel/json_fields.hpp"
#include "kernel/text.hpp"
#include "kernel/url.hpp"

namespace mireva {
namespace {

bool is_success(int status) { return status >= 200 && status <= 299; }

json::ReadLimits answer_limits() {
    json::ReadLimits limits;
    limits.max_bytes = kAccountAnswerCap;
    return limits;
}

bool contains(const std::vector<std::string>& list, std::string_view wanted) {
    return std::find(list.begin(), list.end(), wanted) != list.end();
}

// An endpoint of the configured server: its origin, no user name or password, no query or fragment, and a
// path under /api/.
bool is_own_endpoint(const std::string& text, const Url& api_base_url) {
    auto url = Url::parse(text);
    if (!url || !url->same_origin(api_base_url)) return false;
    if (url->has_credentials() || url->query() || url->fragment()) return false;
    const auto path = url->pathname();
    return path.size() >= 5 && path.substr(0, 5) == "/api/";
}

}  // namespace

Result<Discovery> read_auth_metadata(std::string_view body, const Url& api_base_url) {
    auto parsed = json::parse_strict(body, answer_limits());
    if (!parsed || !parsed->is_object()) return fail(kInvalidMetadataText);
    Discovery discovery;
    json::FieldReader in(*parsed, json::UnknownKeys::ignore);
    in.text("issuer", discovery.issuer);
    in.text("authorization_endpoint", discovery.authorization_endpoint);
    in.text("token_endpoint", discovery.token_endpoint);
    in.text("revocation_endpoint", discovery.revocation_endpoint);
    in.text_list("code_challenge_methods_supported", discovery.code_challenge_methods_supported);
    in.text_list("scopes_supported", discovery.scopes_supported);
    if (!in.ok()) return fail(kInvalidMetadataText);

    auto issuer = Url::parse(discovery.issuer);
    if (!issuer || issuer->href() != api_base_url.href()) return fail(kMetadataMismatchText);
    if (!contains(discovery.code_challenge_methods_supported, kChallengeMethod)) return fail(kMetadataMismatchText);
    if (!contains(discovery.scopes_supported, kOAuthScope)) return fail(kMetadataMismatchText);
    for (const auto* endpoint :
         {&discovery.authorization_endpoint, &discovery.token_endpoint, &discovery.revocation_endpoint}) {
        if (!is_own_endpoint(*endpoint, api_base_url)) return fail(kMetadataMismatchText);
    }
    return discovery;
}

rt::Task<Result<Discovery>> fetch_auth_metadata(AuthService& auth, AuthSession& session) {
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
    if (!outcome.answered() || !is_success(outcome.response->status)) co_return fail(kAuthUnavailableText);
    auto body = net::read_capped_body(std::move(*outcome.response), kAccountAnswerCap);
    if (!body) co_return body.failure();
    auto discovery = read_auth_metadata(*body, base);
    if (!discovery) co_return discovery.failure();
    session.discovery = *discovery;
    co_return std::move(*discovery);
}

Result<void> validate_token_response(const TokenResponse& answer) {
    if (!is_storable_token(answer.access_token) || !is_storable_token(answer.refresh_token))
        return fail(kInvalidSessionText);
    if (!ascii_iequal(answer.token_type, "Bearer")) return fail(kInvalidSessionText);
    if (answer.scope != kOAuthScope) return fail(kInvalidSessionText);
    if (answer.expires_in < 1 || answer.expires_in > kMaxExpiresIn) return fail(kInvalidSessionText);
    return success();
}

Result<TokenResponse> read_token_response(net::HttpResponse&& response) {
    const int status = response.status;
    auto body = net::read_capped_body(std::move(response), kAccountAnswerCap);
    if (!body) return body.failure();
    if (!is_success(status)) {
        if (status == 400) {
            auto error = json::parse_strict(*body, answer_limits());
            if (error && error->is_object()) {
                auto code = error->find("error");
                if (code != error->end() && code->is_string() && code->get<std::string>() == "invalid_grant") {
                    return sign_in_required();
                }
            }
        }
        return fail(kAuthUnavailableText);
    }
    auto parsed = json::parse_strict(*body, answer_limits());
    OPENSSL_cleanse(body->data(), body->size());
    if (!parsed || !parsed->is_object()) return fail(kInvalidSessionText);
    TokenResponse answer;
    json::FieldReader in(*parsed, json::UnknownKeys::ignore);
    in.text("access_token", answer.access_token);
    in.text("refresh_token", answer.refresh_token);
    in.text("token_type", answer.token_type);
    in.text("scope", answer.scope);
    in.u64("expires_in", answer.expires_in);
    if (!in.ok()) return fail(kInvalidSessionText);
    if (auto valid = validate_token_response(answer); !valid) return valid.failure();
    return answer;
}

rt::Task<Result<void>> store_token_response(AuthService& auth, AuthSession& session, TokenResponse answer) {
    if (auto valid = validate_token_response(answer); !valid) co_return valid.failure();
    const auto now = auth.clock().now();
    using Duration = MonotonicClock::time_point::duration;
    const auto headroom = MonotonicClock::time_point::max() - now;
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(headroom).count();
    if (limit < 0 || answer.expires_in > static_cast<std::uint64_t>(limit)) co_return fail(kInvalidExpiryText);
    const auto expires_at = now + std::chrono::duration_cast<Duration>(std::chrono::seconds(answer.expires_in));

    session.stored.refresh_token = answer.refresh_token;
    session.access_token.reset();
    auto saving = save_stored_credentials(auth, session.stored);
    auto saved = co_await std::move(saving);
    if (!saved) co_return saved.failure();
    session.access_token = AccessToken{answer.access_token, expires_at};
    co_return success();
}

Result<nlohmann::ordered_json> read_profile(std::string_view body) {
    auto parsed = json::parse_strict(body, answer_limits());
    if (!parsed || !parsed->is_object()) return fail(kInvalidProfileText);
    nlohmann::ordered_json profile = nlohmann::ordered_json::object();
    for (auto key : kProfileKeys) {
        auto found = parsed->find(std::string(key));
        if (found != parsed->end()) profile[std::string(key)] = nlohmann::ordered_json(*found);
    }
    if (!profile_identity(profile, 0)) return fail(kInvalidProfileText);
    // The pages accept a profile only with a text "email"; one without would leave the account signed in
    // here while every page refuses it, and signing in again would only answer that it is signed in.
    auto email = profile.find("email");
    if (email == profile.end() || !email->is_string()) return fail(kInvalidProfileText);
    return profile;
}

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
    if (!is_success(outcome.response->status)) co_return fail(kProfileUnavailableText);
    auto body = net::read_capped_body(std::move(*outcome.response), kAccountAnswerCap);
    if (!body) co_return body.failure();
    co_return read_profile(*body);
}

nlohmann::ordered_json with_desktop_epoch(const nlohmann::ordered_json& profile, std::uint64_t epoch) {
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
    auto outcome = co_await std::move(sending);
    co_return outcome;
}

}  // namespace mireva
