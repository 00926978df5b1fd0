/*
 * Turns the bodies of the metadata, token and profile answers into checked values. Each body is
 * parsed strictly under the same byte cap, its fields read with unknown keys ignored, and the
 * result checked against the configured server or the token rules. Each failure becomes one fixed
 * text, so callers learn which answer was bad but not why.
 */
#include "account/oauth_answers.hpp"

#include <algorithm>
#include <vector>

#include "account/stored_credentials.hpp"
#include "kernel/json.hpp"
#include "kernel/json_fields.hpp"
#include "kernel/text.hpp"
#include "net/http_status.hpp"

namespace mireva {
namespace {

json::ReadLimits answer_limits() {
    // Only the byte limit is set, to the 262144-byte answer cap; every other limit keeps its
    // default.
    json::ReadLimits limits;
    limits.max_bytes = kAccountAnswerCap;
    return limits;
}

bool contains(const std::vector<std::string>& list, std::string_view wanted) {
    // The match is exact and case-sensitive.
    return std::find(list.begin(), list.end(), wanted) != list.end();
}

// An endpoint of the configured server: its origin, no user name or password, no query or fragment, and a
// path under /api/.
bool is_own_endpoint(const std::string& text, const Url& api_base_url) {
    auto url = Url::parse(text);
    if (!url || !url->same_origin(api_base_url)) return false;
    if (url->has_credentials() || url->query() || url->fragment()) return false;
    const auto path = url->pathname();
    // A path such as /api/oauth/token passes; /api, /apix and /API/ fail.
    return path.size() >= 5 && path.substr(0, 5) == "/api/";
}

}  // namespace

Result<Discovery> read_auth_metadata(std::string_view body, const Url& api_base_url) {
    auto parsed = json::parse_strict(body, answer_limits());
    // A body that is not a JSON object, or a field the reader could not take, gives the
    // invalid-metadata text; a document that reads but disagrees with the server gives the
    // mismatch text.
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
    // The issuer is compared by its parsed href, so it must name the API base URL exactly as that
    // URL serializes.
    if (!issuer || issuer->href() != api_base_url.href()) return fail(kMetadataMismatchText);
    if (!contains(discovery.code_challenge_methods_supported, kChallengeMethod)) return fail(kMetadataMismatchText);
    if (!contains(discovery.scopes_supported, kOAuthScope)) return fail(kMetadataMismatchText);
    // All three endpoints, revocation included, must lie on the server's origin under /api/.
    for (const auto* endpoint :
         {&discovery.authorization_endpoint, &discovery.token_endpoint, &discovery.revocation_endpoint}) {
        if (!is_own_endpoint(*endpoint, api_base_url)) return fail(kMetadataMismatchText);
    }
    return discovery;
}

Result<void> validate_token_response(const TokenResponse& answer) {
    // Both tokens must pass is_storable_token; the type is matched without case, so bearer passes,
    // the scope must equal the one scope exactly, and expires_in must lie between 1 s and 31 days.
    if (!is_storable_token(answer.access_token) || !is_storable_token(answer.refresh_token))
        return fail(kInvalidSessionText);
    if (!ascii_iequal(answer.token_type, "Bearer")) return fail(kInvalidSessionText);
    if (answer.scope != kOAuthScope) return fail(kInvalidSessionText);
    if (answer.expires_in < 1 || answer.expires_in > kMaxExpiresIn) return fail(kInvalidSessionText);
    return success();
}

Result<TokenResponse> read_token_answer(int status, std::string_view body) {
    if (!net::is_success_status(status)) {
        // Only a 400 whose JSON error is invalid_grant means the refresh token was refused; a 400
        // with any other error, a 401 or a 503 all give the unavailable text.
        if (status == 400) {
            auto error = json::parse_strict(body, answer_limits());
            if (error && error->is_object()) {
                auto code = error->find("error");
                if (code != error->end() && code->is_string() && code->get<std::string>() == "invalid_grant") {
                    return sign_in_required();
                }
            }
        }
        return fail(kAuthUnavailableText);
    }
    auto parsed = json::parse_strict(body, answer_limits());
    // A successful status whose body does not read as a valid token answer is reported as an
    // invalid session.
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

Result<nlohmann::ordered_json> read_profile(std::string_view body) {
    auto parsed = json::parse_strict(body, answer_limits());
    if (!parsed || !parsed->is_object()) return fail(kInvalidProfileText);
    // Keys are copied in kProfileKeys order and missing ones are skipped; any server key not in
    // that list is dropped.
    nlohmann::ordered_json profile = nlohmann::ordered_json::object();
    for (auto key : kProfileKeys) {
        auto found = parsed->find(std::string(key));
        if (found != parsed->end()) profile[std::string(key)] = nlohmann::ordered_json(*found);
    }
    // Epoch 0 is passed only because the identity is checked here, not kept.
    if (!profile_identity(profile, 0)) return fail(kInvalidProfileText);
    // The pages accept a profile only with a text "email"; one without would leave the account signed in
    // here while every page refuses it, and signing in again would only answer that it is signed in.
    auto email = profile.find("email");
    if (email == profile.end() || !email->is_string()) return fail(kInvalidProfileText);
    return profile;
}

std::optional<AccountIdentity> profile_identity(const nlohmann::ordered_json& profile, std::uint64_t session_epoch) {
    // A non-object profile, a missing key or a non-string value each give none before the UUID
    // check is reached.
    if (!profile.is_object()) return std::nullopt;
    auto id = profile.find("id");
    auto workspace = profile.find("workspaceId");
    if (id == profile.end() || workspace == profile.end() || !id->is_string() || !workspace->is_string()) {
        return std::nullopt;
    }
    const auto& id_text = id->get_ref<const std::string&>();
    const auto& workspace_text = workspace->get_ref<const std::string&>();
    if (!is_uuid_text(id_text) || !is_uuid_text(workspace_text)) return std::nullopt;
    return AccountIdentity{id_text, workspace_text, session_epoch};
}

}  // namespace mireva
