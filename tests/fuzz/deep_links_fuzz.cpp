// libFuzzer target of the links that reach the application from outside: the sign-in callback the browser
// hands back (is it this application's redirect, its parameters) and connect links (or pasted addresses) for
// a deployment. No input may crash them; a redirect that is accepted is exactly the application's; a
// deployment read from a link is an HTTPS origin, and its name and workspace keep their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/callback_url.hpp"
#include "deployments/deployment_url.hpp"
#include "fuzz_require.hpp"
#include "kernel/text.hpp"

using mireva::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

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
