/*
 * Checks a sign-in redirect in two steps: read_callback_url takes only text that parses and equals
 * the redirect address before any query, then callback_parameters picks out code, state and error.
 */
#include "account/callback_url.hpp"

#include <utility>

#include "kernel/text.hpp"

namespace mireva {

Result<Url> read_callback_url(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) return fail(kCallbackInvalidText);
    // Without a '?', find gives npos and the whole text is compared; the raw text must match, not
    // its parsed form.
    const std::string_view before_query = text.substr(0, text.find('?'));
    if (before_query != kRedirectUri || url->fragment()) return fail(kCallbackForeignText);
    return std::move(*url);
}

std::optional<CallbackParameters> callback_parameters(const Url& url) {
    CallbackParameters parameters;
    for (auto& pair : form_urldecode(url.query().value_or(""))) {
        std::optional<std::string>* slot = pair.first == "code"    ? &parameters.code
                                           : pair.first == "state" ? &parameters.state
                                           : pair.first == "error" ? &parameters.error
                                                                   : nullptr;
        if (slot == nullptr) continue;
        // A second code, state or error, as in code=a&code=b, refuses the whole callback; repeats
        // of other names are skipped.
        if (slot->has_value()) return std::nullopt;
        *slot = std::move(pair.second);
    }
    return parameters;
}

}  // namespace mireva
