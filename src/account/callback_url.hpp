#pragma once
// The redirect the browser hands back after a sign-in, read on its own, before anything of the pending sign-in
// is looked at: that it is a URL, that it is this application's redirect, and its three parameters.

#include <optional>
#include <string>
#include <string_view>

#include "kernel/result.hpp"
#include "kernel/url.hpp"

namespace mireva {

// Where the browser sends the user back after signing in: this application's own scheme.
inline constexpr std::string_view kRedirectUri = "com.halvoranlabs.mireva.desktop://oauth/callback";

inline constexpr const char* kCallbackInvalidText = "The sign-in callback is invalid.";
inline constexpr const char* kCallbackForeignText = "The sign-in callback does not belong to Mireva Desktop.";
inline constexpr const char* kDuplicateParametersText = "The sign-in callback contains duplicate parameters.";

struct CallbackParameters {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};

// The URL when the text parses and is the application's redirect (exactly it before the query, no fragment);
// kCallbackInvalidText or kCallbackForeignText otherwise.
Result<Url> read_callback_url(std::string_view text);

// The three parameters of the redirect, names and values decoded, others ignored; none when one of the three
// appears twice.
std::optional<CallbackParameters> callback_parameters(const Url& url);

}  // namespace mireva
