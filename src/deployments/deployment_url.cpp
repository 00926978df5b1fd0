#include "deployments/deployment_url.hpp"

#include <string>

namespace mireva {

Result<Url> validate_api_base_url(std::string_view text, bool allow_http_loopback) {
    auto url = Url::parse(text);
    if (!url) return fail(std::string(kApiUrlInvalid));

    const bool https = url->scheme() == "https";
    const bool loopback_http = allow_http_loopback && url->scheme() == "http" &&
                               (url->host() == "localhost" || url->host() == "127.0.0.1" || url->host() == "[::1]");
    const bool origin_only = url->has_host() && url->username().empty() && url->password().empty() &&
                             !url->query().has_value() && !url->fragment().has_value() && url->pathname() == "/";
    if (!(https || loopback_http) || !origin_only) return fail(std::string(kApiUrlNotHttpsOrigin));
    return std::move(*url);
}

}  // namespace mireva
