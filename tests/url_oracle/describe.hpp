/*
 * Parses an input URL, optionally against a base, with the kernel's Url and returns a JSON object
 * shaped like Node's URL getters. protocol carries its ':', search its '?' and hash its '#'. If
 * either the base or the input fails to parse, the result is only {"ok": false}.
 */
#pragma once
// Our parser's answer in the shape Node's URL getters give (see oracle.mjs), so the two can be compared
// field by field.

#include <string>

#include <nlohmann/json.hpp>

#include "kernel/url.hpp"

namespace mireva::url_oracle {

inline nlohmann::json describe(const std::string& input, const nlohmann::json& base_text) {
    std::optional<Url> base;
    if (base_text.is_string()) {
        base = Url::parse(base_text.get<std::string>());
        // A base that is given but does not parse fails the whole case; it is not ignored in
        // favour of parsing the input alone. A non-string base, such as null, means no base.
        if (!base) return {{"ok", false}};
    }
    auto url = Url::parse(input, base ? &*base : nullptr);
    if (!url) return {{"ok", false}};
    // An absent port becomes the empty string, and host gets ":port" only when a port is present.
    // For port 8080 on example.com, host is "example.com:8080" and hostname is "example.com".
    const std::string port = url->port() ? std::to_string(*url->port()) : "";
    const auto query = url->query();
    const auto fragment = url->fragment();
    // search and hash are empty both when the part is absent and when it is present but empty, so
    // "a?#" reports "" for both, while href keeps whatever the parser serialises.
    return {
        {"ok", true},
        {"href", url->href()},
        {"protocol", std::string(url->scheme()) + ":"},
        {"username", std::string(url->username())},
        {"password", std::string(url->password())},
        {"host", std::string(url->host()) + (port.empty() ? "" : ":" + port)},
        {"hostname", std::string(url->host())},
        {"port", port},
        {"pathname", std::string(url->pathname())},
        {"search", query && !query->empty() ? "?" + std::string(*query) : ""},
        {"hash", fragment && !fragment->empty() ? "#" + std::string(*fragment) : ""},
        {"origin", url->origin()},
    };
}

}  // namespace mireva::url_oracle
