#pragma once
// The URL checks of links opened outside the application and of chat-file storage URLs, and the reading of
// the service's answer that names a storage URL.

#include <string_view>

#include "kernel/result.hpp"
#include "kernel/url.hpp"

namespace mireva {

// An absolute http or https URL with a host and without user name or password.
Result<Url> check_external_url(std::string_view text);

// An https storage URL without a fragment whose host is a public one: no localhost, *.localhost or *.local
// name, and no unspecified, loopback, private or link-local address in any of its spellings.
Result<Url> check_asset_url(std::string_view text);

inline constexpr const char* kInvalidFileResponseText = "Invalid file response";
inline constexpr const char* kMissingFileUrlText = "Missing file URL";

// The storage URL of the file-URL answer {"url": "https://..."}, checked as check_asset_url does.
Result<Url> read_storage_url(std::string_view body);

}  // namespace mireva
