/*
 * Narrows launch arguments to URLs of the application's scheme, turns an opened-URL JSON payload
 * into URL texts, and sends each link to the connect flow or the sign-in callback. Each step
 * parses with Url::parse: a text that does not parse is skipped in arguments, voids the whole
 * payload, and goes to the sign-in callback when routed.
 */
#include "app/deep_link_routes.hpp"

#include "kernel/url.hpp"

namespace mireva {

std::vector<std::string> deep_link_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> links;
    for (const auto& argument : arguments) {
        auto url = Url::parse(argument);
        if (url && url->scheme() == kAppUrlScheme) links.push_back(argument);
    }
    return links;
}

std::optional<std::vector<std::string>> deep_link_payload_urls(const nlohmann::json& payload) {
    if (!payload.is_array()) return std::nullopt;
    std::vector<std::string> urls;
    for (const auto& element : payload) {
        if (!element.is_string()) return std::nullopt;
        auto url = Url::parse(element.get<std::string>());
        if (!url) return std::nullopt;
        // The parsed URL's href is stored, not the element text, so routing later sees the
        // parser's form of each link.
        urls.push_back(url->href());
    }
    return urls;
}

DeepLinkRoute route_deep_link(const std::string& url_text) {
    auto url = Url::parse(url_text);
    const bool connect_link =
        url && url->scheme() == kAppUrlScheme && url->host_kind() != HostKind::none && url->host() == "connect";
    return connect_link ? DeepLinkRoute::connect_link : DeepLinkRoute::sign_in_callback;
}

}  // namespace mireva
