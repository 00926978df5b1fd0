#pragma once
// The URL checks of links opened outside the application and of chat-file storage URLs.

#include <string_view>

#include "kernel/result.hpp"
#include "kernel/url.hpp"

namespace mireva {

// An absolute http or https URL with a host and without user name or password.
Result<Url> check_external_url(std::string_view text);

// An https storage URL without a fragment whose host is a public one: no localhost, *.localhost or *.local
// name, and no unspecified, loopback, private or link-local address in any of its spellings.
Result<Url> check_asset_url(std::string_view text);

}  // namespace mireva
