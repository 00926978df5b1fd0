#pragma once
// How an API path becomes a request URL of the selected deployment. The rule is strict on purpose: the
// path must already be in the form the URL parser would write it, so no request can reach another origin,
// climb out of /api/ or mean something else to the server than what was checked.

#include <string_view>

#include "kernel/result.hpp"
#include "kernel/url.hpp"

namespace mireva {

inline constexpr const char* kApiPathNotAllowedText = "The requested Mireva API path is not allowed.";
inline constexpr const char* kApiPathInvalidText = "The requested Mireva API path is invalid.";

// The absolute URL of a path under "/api/" (optionally followed by "?" and a query) on the base URL's origin.
// Refused: "%" , "//", "." or ".." segments in the path part; "\", "#", control characters and Unicode white
// space anywhere; and any path the URL parser would rewrite.
Result<Url> resolve_api_path(const Url& api_base_url, std::string_view path);

}  // namespace mireva
