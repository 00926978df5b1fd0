// libFuzzer target of what the service answers the account service and the file download: the authorization
// server's metadata, the token endpoint's answer (a success, a refusal, an outage), the profile, and the
// answer naming a chat file's storage URL. No input may crash them; metadata is taken only when it names the
// configured server and endpoints of its own; a token answer is taken only as a success, with tokens that can
// be stored and a bounded expiry; a profile keeps only the keys the pages receive and names an account; a
// storage URL that is downloaded is a public https URL and stays one written out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/oauth_answers.hpp"
#include "account/stored_credentials.hpp"
#include "api/external_links.hpp"
#include "fuzz_require.hpp"
#include "kernel/url.hpp"

using mireva::fuzz::require;

namespace {

void check_metadata(std::string_view text) {
    static const mireva::Url base = *mireva::Url::parse("https://api.example.com:8443/");
    auto discovery = mireva::read_auth_metadata(text, base);
    if (!discovery) return;
    require(mireva::Url::parse(discovery->issuer)->href() == base.href());
    for (const auto* endpoint :
         {&discovery->authorization_endpoint, &discovery->token_endpoint, &discovery->revocation_endpoint}) {
        auto url = mireva::Url::parse(*endpoint);
        require(url && url->same_origin(base) && !url->has_credentials() && url->pathname().starts_with("/api/"));
    }
}

void check_token_answer(std::string_view text) {
    for (const int status : {200, 201, 400, 401, 500}) {
        auto answer = mireva::read_token_answer(status, text);
        if (!answer) {
            if (answer.kind() == mireva::FailureKind::sign_in_required) require(status == 400);
            continue;
        }
        require(status >= 200 && status <= 299);
        require(mireva::validate_token_response(*answer).ok());
        require(mireva::is_storable_token(answer->access_token) && mireva::is_storable_token(answer->refresh_token));
        require(answer->expires_in >= 1 && answer->expires_in <= mireva::kMaxExpiresIn);
    }
}

void check_profile(std::string_view text) {
    auto profile = mireva::read_profile(text);
    if (!profile) return;
    require(profile->is_object() && mireva::profile_identity(*profile, 0).has_value());
    // Only the kept keys, in their order.
    std::size_t next = 0;
    for (const auto& item : profile->items()) {
        while (next < std::size(mireva::kProfileKeys) && mireva::kProfileKeys[next] != item.key()) ++next;
        require(next < std::size(mireva::kProfileKeys));
    }
    require((*profile)["email"].is_string());
}

void check_storage_url(std::string_view text) {
    auto url = mireva::read_storage_url(text);
    if (!url) return;
    require(url->scheme() == "https" && !url->fragment() && !url->has_credentials());
    // The download is sent to the written-out form: it must pass the same check.
    auto sent = mireva::check_asset_url(url->href());
    require(sent.ok() && sent->href() == url->href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_metadata(text);
    check_token_answer(text);
    check_profile(text);
    check_storage_url(text);
    return 0;
}
