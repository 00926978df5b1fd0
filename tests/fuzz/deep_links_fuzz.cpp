// libFuzzer target of the links that reach the application from outside: the arguments of a launch (a later
// one hands them to the running application), the sign-in callback the browser hands back (is it this
// application's redirect, its parameters) and connect links (or pasted addresses) for a deployment. No input
// may crash them; a launch's links of the application's scheme all reach the opened-URL path, none dropped,
// each going where its written form goes; a redirect that is accepted is exactly the application's; a
// deployment read from a link is an HTTPS origin, and its name and workspace keep their bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "account/callback_url.hpp"
#include "app/deep_link_routes.hpp"
#include "deployments/deployment_url.hpp"
#include "fuzz_require.hpp"
#include "kernel/text.hpp"
#include "kernel/url.hpp"

using mireva::fuzz::require;

namespace {

// The input as a launch's arguments, separated by NUL as on a command line.
void check_launch_arguments(std::string_view text) {
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        arguments.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    const auto links = mireva::deep_link_arguments(arguments);
    require(links.size() <= arguments.size());
    const auto urls = mireva::deep_link_payload_urls(nlohmann::json(links));
    require(urls.has_value() && urls->size() == links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        auto url = mireva::Url::parse((*urls)[i]);
        require(url && url->scheme() == mireva::kAppUrlScheme && url->href() == (*urls)[i]);
        require(mireva::route_deep_link((*urls)[i]) == mireva::route_deep_link(links[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_launch_arguments(text);

    auto callback = mireva::read_callback_url(text);
    if (callback) {
        require(text.substr(0, text.find('?')) == mireva::kRedirectUri);
        require(!callback->fragment().has_value());
        (void)mireva::callback_parameters(*callback);
    } else {
        require(callback.error() == mireva::kCallbackInvalidText || callback.error() == mireva::kCallbackForeignText);
    }

    for (const bool development : {false, true}) {
        auto link = mireva::parse_connect_link(text, development);
        if (!link) continue;
        require(text.size() <= mireva::kMaxConnectLinkBytes);
        require(link->url.scheme() == "https" || (development && link->url.scheme() == "http"));
        require(link->url.pathname() == "/" && !link->url.query() && !link->url.fragment());
        require(!link->name.empty() && mireva::is_valid_utf8(link->name));
        if (link->workspace) require(mireva::is_uuid_text(*link->workspace));
        if (link->workspace_name)
            require(!link->workspace_name->empty() && mireva::is_valid_utf8(*link->workspace_name));
    }
    return 0;
}
