/*
 * Starts a browser sign-in and supplies the checks its redirect is held to. begin_sign_in asks for
 * the current profile interactively, then, under the session lock, reloads the stored record,
 * fetches the server metadata and clears pending revocations before it makes the verifier and
 * state. Those two, with the start time and the session epoch, are stored as the pending attempt
 * that finish_sign_in later checks and consumes. The remaining functions are the token, challenge
 * and comparison pieces those checks use.
 */
#include "account/sign_in.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "account/auth_service.hpp"
#include "account/callback_error.hpp"
#include "account/oauth.hpp"
#include "account/tokens.hpp"
#include "handle/app.hpp"
#include "kernel/crypto.hpp"
#include "kernel/url.hpp"

namespace mireva {

Result<std::string> random_url_token() {
    auto bytes = random_bytes(32);
    // A shorter result is refused rather than padded, so every token carries the full 32 bytes;
    // encoded, 32 bytes give 43 characters.
    if (!bytes || bytes->size() != 32) return fail(kRandomnessUnavailableText);
    return base64url_encode_unpadded(*bytes);
}

std::string pkce_challenge(std::string_view verifier) {
    const auto digest = sha256(verifier);
    // The 32-byte digest is encoded as raw bytes, not hex, giving the 43-character S256 challenge.
    return base64url_encode_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool constant_time_eq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // volatile keeps each read and write of the accumulator, so the loop is not cut short.
    // Example: "ab" and "ax" differ only in the last byte, 'b' ^ 'x' is nonzero, and the answer is
    // false only after both bytes are read.
    volatile unsigned char accumulator = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        accumulator = accumulator | static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return accumulator == 0;
}

std::optional<std::string> valid_authorization_code(const std::optional<std::string>& code) {
    if (!code || code->size() != 43) return std::nullopt;
    for (char c : *code) {
        const bool allowed =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        if (!allowed) return std::nullopt;
    }
    return code;
}

// Takes the result of valid_authorization_code, so a malformed code arrives as none and gets the
// same missing-code text as an absent one.
Result<std::string> require_authorization_code(const std::optional<std::string>& code) {
    if (!code) return fail(kMissingCodeText);
    return *code;
}

Result<std::string> require_callback_state(const std::optional<std::string>& state) {
    if (!state) return fail(kMissingStateText);
    return *state;
}

// Answers none when an account is already signed in. Any failure before the final store leaves the
// earlier pending attempt untouched.
rt::Task<Result<std::optional<std::string>>> begin_sign_in(App& app) {
    using Opened = std::optional<std::string>;
    {
        // Taken under its mutex because handle_sign_in_callback writes the same text from another
        // task.
        std::lock_guard lock(app.callback_error.mutex);
        app.callback_error.text.reset();
    }
    auto auth = app.auth;
    // current_profile takes and releases the session lock itself, so the stored record is loaded
    // again under the lock taken below.
    auto asking = current_profile(*auth, true);
    auto profile = co_await std::move(asking);
    if (!profile) co_return profile.failure();
    if (profile->has_value()) co_return Opened();

    auto locking = auth->lock_session();
    auto session = co_await std::move(locking);
    auto loading = load_stored_credentials(*auth, *session, false);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return loaded.failure();
    // A refresh token still on record without a profile blocks the attempt until the user signs
    // out.
    if (session->stored.refresh_token) co_return fail(kSignOutFirstText);

    auto fetching = fetch_auth_metadata(*auth, *session);
    auto discovery = co_await std::move(fetching);
    if (!discovery) co_return discovery.failure();
    // Revocations left by an earlier sign-out must succeed before a new sign-in starts; a failure
    // stops the attempt here.
    auto flushing = flush_pending_revocations(*auth, *session);
    auto flushed = co_await std::move(flushing);
    if (!flushed) co_return flushed.failure();

    auto verifier = random_url_token();
    if (!verifier) co_return verifier.failure();
    auto state = random_url_token();
    if (!state) co_return state.failure();

    auto endpoint = Url::parse(discovery->authorization_endpoint);
    if (!endpoint) co_return fail(kAuthUnavailableText);
    const std::vector<std::pair<std::string, std::string>> query{
        {"client_id", std::string(kClientId)},
        {"redirect_uri", std::string(kRedirectUri)},
        {"response_type", "code"},
        {"scope", std::string(kOAuthScope)},
        {"state", *state},
        {"code_challenge", pkce_challenge(*verifier)},
        {"code_challenge_method", std::string(kChallengeMethod)},
    };
    // The endpoint has no query of its own (the metadata checks refuse one).
    std::string url_text = endpoint->href() + "?" + form_urlencode(query);

    // The start time and epoch let finish_sign_in reject a redirect that is older than
    // kSignInAttemptLifetime or that arrives after the session has changed.
    const auto started = auth->clock().now();
    const auto epoch = auth->session_epoch();
    // Overwrites any earlier attempt, so only the newest URL's state can complete.
    session->pending_sign_in = PendingSignIn{std::move(*verifier), std::move(*state), started, epoch};
    co_return Opened(std::move(url_text));
}

}  // namespace mireva
