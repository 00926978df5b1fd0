#include "deployments/deployment_url.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kernel/text.hpp"

namespace mireva {
namespace {

constexpr std::string_view kConnectScheme = "mireva";
constexpr std::string_view kBundleScheme = "com.halvoranlabs.mireva.desktop";

// The generic refusal, shared by every malformed-input path below.
Failure paste_hint() { return fail(std::string(kPasteHint)); }

// One unit of the text: where it starts, how many bytes it spans, and whether it is a single
// Unicode white-space code point.
struct Scalar {
    std::size_t offset;
    std::size_t length;
    bool white;
};

// Scalars of the text with their byte offsets; invalid sequences count as one non-white unit per byte.
std::vector<Scalar> scalars(std::string_view text) {
    std::vector<Scalar> out;
    std::size_t i = 0;
    while (i < text.size()) {
        // The length comes from the lead byte, is at least 1, and is clipped to the bytes left.
        // For example, a three-byte lead with only two bytes remaining gives a piece of 2, which
        // then fails validation.
        std::size_t length = std::min(
            std::max<std::size_t>(1, utf8_sequence_length(static_cast<unsigned char>(text[i]))), text.size() - i);
        std::string_view piece = text.substr(i, length);
        bool white = false;
        if (is_valid_utf8(piece)) {
            auto points = utf8_code_points(piece);
            white = points.size() == 1 && is_unicode_white_space(points.front());
        } else {
            // An invalid piece advances by one byte only, so the next byte is tried again as a
            // fresh lead byte.
            length = 1;
        }
        out.push_back({i, length, white});
        i += length;
    }
    return out;
}

// Trims Unicode White_Space from both ends; reports whether any is left inside.
std::string_view trim_white_space(std::string_view text, bool* inner_white = nullptr) {
    auto units = scalars(text);
    std::size_t first = 0;
    while (first < units.size() && units[first].white) ++first;
    std::size_t last = units.size();
    while (last > first && units[last - 1].white) --last;
    if (inner_white) {
        *inner_white =
            std::any_of(units.begin() + static_cast<std::ptrdiff_t>(first),
                        units.begin() + static_cast<std::ptrdiff_t>(last), [](const Scalar& s) { return s.white; });
    }
    // Empty or all-white text leaves first == last, which gives an empty view.
    if (first == last) return {};
    // Spans from the start of the first kept unit to the end of the last one. For " ab ", first=1
    // and last=3, so this is substr(1, 2+1-1) = "ab".
    return text.substr(units[first].offset, units[last - 1].offset + units[last - 1].length - units[first].offset);
}

}  // namespace

Result<Url> validate_api_base_url(std::string_view text, bool allow_http_loopback) {
    auto url = Url::parse(text);
    if (!url) return fail(std::string(kApiUrlInvalid));

    const bool https = url->scheme() == "https";
    // Loopback hosts are compared as exact texts, and only when the caller allows it.
    const bool loopback_http = allow_http_loopback && url->scheme() == "http" &&
                               (url->host() == "localhost" || url->host() == "127.0.0.1" || url->host() == "[::1]");
    const bool origin_only = url->has_host() && url->username().empty() && url->password().empty() &&
                             !url->query().has_value() && !url->fragment().has_value() && url->pathname() == "/";
    if (!(https || loopback_http) || !origin_only) return fail(std::string(kApiUrlNotHttpsOrigin));
    return std::move(*url);
}

Result<Url> normalize_deployment_address(std::string_view text, bool development) {
    bool inner_white = false;
    const std::string_view trimmed = trim_white_space(text, &inner_white);
    // Text like "mireva. example.com" is refused outright rather than repaired.
    if (inner_white) return paste_hint();

    std::string address(trimmed);
    if (address.find("://") == std::string::npos) address = "https://" + address;
    auto url = Url::parse(address);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->has_host() || url->host().empty() ||
        !url->username().empty() || !url->password().empty()) {
        return paste_hint();
    }

    // Rebuilding from origin() plus "/" drops the path, query and fragment before the strict
    // check.
    auto origin = validate_api_base_url(url->origin() + "/", development);
    // Outside development, an address that fails here (such as http) gets the HTTPS-specific
    // message instead of the hint.
    if (!origin) return development ? paste_hint() : fail(std::string(kHttpsAddressRequired));
    return std::move(*origin);
}

std::string default_deployment_name(const Url& url) {
    if (!url.has_host()) return "Mireva";
    std::string_view host = url.host();
    // "www." alone (a host may end in a dot) is the whole name: a deployment is never nameless.
    if (host.size() > 4 && host.substr(0, 4) == "www.") host.remove_prefix(4);
    return std::string(host);
}

Result<ConnectLink> parse_connect_link(std::string_view text, bool development) {
    const std::string_view trimmed = trim_white_space(text);
    // Over-long text is refused before Url::parse sees it.
    if (trimmed.empty() || trimmed.size() > kMaxConnectLinkBytes) return paste_hint();

    auto link_url = Url::parse(trimmed);
    // Unparsable text or any other scheme falls through to the plain address path, with a default
    // name and no workspace.
    if (!link_url || (link_url->scheme() != kConnectScheme && link_url->scheme() != kBundleScheme)) {
        auto url = normalize_deployment_address(trimmed, development);
        if (!url) return url.failure();
        std::string name = default_deployment_name(*url);
        return ConnectLink{std::move(*url), std::move(name), std::nullopt, std::nullopt};
    }

    // Only the "connect" host without a fragment is a connect link. Any other form of these
    // schemes is refused.
    if (!link_url->has_host() || link_url->host() != "connect" || link_url->fragment().has_value()) return paste_hint();

    std::optional<std::string> url_value, name_value, workspace_value, workspace_name_value;
    // A missing query reads as empty, and unknown keys are skipped.
    for (auto& pair : form_urldecode(link_url->query().value_or(""))) {
        std::optional<std::string>* slot = nullptr;
        if (pair.first == "url")
            slot = &url_value;
        else if (pair.first == "name")
            slot = &name_value;
        else if (pair.first == "workspace")
            slot = &workspace_value;
        else if (pair.first == "workspaceName")
            slot = &workspace_name_value;
        if (slot == nullptr) continue;
        // A known key given twice refuses the whole link, so no one value silently wins.
        if (slot->has_value()) return paste_hint();
        *slot = std::move(pair.second);
    }

    // A link names its deployment completely; only typed addresses get the https:// default.
    if (!url_value || url_value->find("://") == std::string::npos) return paste_hint();
    auto url = normalize_deployment_address(*url_value, development);
    if (!url) return url.failure();

    ConnectLink link{std::move(*url), {}, std::nullopt, std::nullopt};
    // A name that clean_text rejects falls back to the host-based default. It does not fail the
    // link.
    std::optional<std::string> name = name_value ? clean_text(*name_value, kMaxConnectNameChars) : std::nullopt;
    link.name = name ? std::move(*name) : default_deployment_name(link.url);
    // A workspace that is not UUID text is dropped while the link still succeeds.
    if (workspace_value && is_uuid_text(*workspace_value)) link.workspace = std::move(*workspace_value);
    // workspace_name can still end up empty (nullopt) when cleaning rejects it.
    if (workspace_name_value) link.workspace_name = clean_text(*workspace_name_value, kMaxConnectWorkspaceNameChars);
    return link;
}

}  // namespace mireva
