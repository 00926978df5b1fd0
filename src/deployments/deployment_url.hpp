#pragma once
// The rules by which a text becomes the URL of a server deployment.

#include <string_view>

#include "kernel/result.hpp"
#include "kernel/url.hpp"

namespace mireva {

inline constexpr std::string_view kApiUrlInvalid = "Mireva API URL is invalid.";
inline constexpr std::string_view kApiUrlNotHttpsOrigin =
    "Mireva API URL must be an HTTPS origin (HTTP loopback is development-only).";

// An https origin whose path is "/" (or, when allowed, http on localhost, 127.0.0.1 or [::1]).
Result<Url> validate_api_base_url(std::string_view text, bool allow_http_loopback);

}  // namespace mireva
