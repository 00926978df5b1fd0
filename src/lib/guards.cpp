/*
 * Recognises the application's own page, parsed or as text; text that fails to parse never counts.
 */
#include "lib/guards.hpp"

#include "lib/app_config.hpp"

namespace mireva {

bool is_bundled_app_url(const Url& url) {
    // A URL without a host is refused before its host is compared.
    if (url.scheme() != kAppScheme || url.host_kind() == HostKind::none || url.host() != kAppHost) return false;
    if (!url.username().empty() || !url.password().empty()) return false;
    const auto path = url.pathname();
    return path.empty() || path == "/" || path == "/index.html";
}

bool is_bundled_app_url_text(std::string_view text) {
    auto url = Url::parse(text);
    return url && is_bundled_app_url(*url);
}

}  // namespace mireva
