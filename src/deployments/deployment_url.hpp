#pragma once
// The rules by which a text becomes the URL of a server deployment: the API base URL check, addresses the
// user types or pastes, and connect links opened from outside.

#include <optional>
#include <string>
#include <string_view>

#include "kernel/result.hpp"
#include "kernel/url.hpp"

namespace mireva {

inline constexpr std::string_view kApiUrlInvalid = "Mireva API URL is invalid.";
inline constexpr std::string_view kApiUrlNotHttpsOrigin =
    "Mireva API URL must be an HTTPS origin (HTTP loopback is development-only).";
inline constexpr std::string_view kPasteHint =
    "Paste the connect link from a Mireva workspace, or an address like https://mireva.example.com.";
inline constexpr std::string_view kHttpsAddressRequired = "Mireva deployments must use an https:// address.";
// Longer pasted texts are refused before any parsing.
inline constexpr std::size_t kMaxConnectLinkBytes = 4096;
inline constexpr std::size_t kMaxConnectNameChars = 64;
inline constexpr std::size_t kMaxConnectWorkspaceNameChars = 120;

// An https origin whose path is "/" (or, when allowed, http on localhost, 127.0.0.1 or [::1]).
Result<Url> validate_api_base_url(std::string_view text, bool allow_http_loopback);

// A typed address ("mireva.example.com", "https://host:8443/any/path?q") as the origin it names. Path, query
// and fragment are dropped; user information, inner white space and other schemes are refused.
Result<Url> normalize_deployment_address(std::string_view text, bool development);

// The host, without a leading "www."; "Mireva" for a URL without a host.
std::string default_deployment_name(const Url& url);

struct ConnectLink {
    Url url;
    std::string name;
    std::optional<std::string> workspace;       // a canonical UUID text
    std::optional<std::string> workspace_name;  // cleaned, 1 to 120 characters
};

// A connect link (mireva://connect?url=...&name=...&workspace=...&workspaceName=..., or the bundle
// identifier's scheme) or, for any other text, an address as normalize_deployment_address reads it.
Result<ConnectLink> parse_connect_link(std::string_view text, bool development);

}  // namespace mireva
