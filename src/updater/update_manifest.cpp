#include "updater/update_manifest.hpp"

#include "kernel/json.hpp"
#include "kernel/path_text.hpp"

namespace mireva {

namespace {

using json::Json;

// A record travels as an object with exactly its keys (others ignored), or as an array of its values in
// order; a key missing, given twice (refused by the strict reader) or of another type is invalid.
std::optional<std::string> record_string(const Json& record, const char* key, std::size_t index, std::size_t count) {
    const Json* value = nullptr;
    if (record.is_object()) {
        auto it = record.find(key);
        if (it == record.end()) return std::nullopt;
        value = &*it;
    } else if (record.is_array()) {
        if (record.size() != count) return std::nullopt;
        value = &record[index];
    } else {
        return std::nullopt;
    }
    if (!value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

const Json* record_field(const Json& record, const char* key, std::size_t index, std::size_t count) {
    if (record.is_object()) {
        auto it = record.find(key);
        return it == record.end() ? nullptr : &*it;
    }
    if (record.is_array() && record.size() == count) return &record[index];
    return nullptr;
}

bool archive_url_allowed(const Url& url, std::string_view host, std::string_view platform_key,
                         std::string_view version) {
    if (url.scheme() != "https" || url.host_kind() != HostKind::domain || url.host() != host) return false;
    if (url.has_credentials() || url.port() || url.query() || url.fragment()) return false;
    std::string_view path = url.pathname();
    std::string prefix = "/apps/desktop/" + std::string(platform_key) + "/" + std::string(version) + "/";
    constexpr std::string_view kSuffix = ".app.tar.gz";
    if (!path.starts_with(prefix) || path.size() <= 10 || !path.ends_with(kSuffix)) return false;
    if (path.find("..") != std::string_view::npos) return false;
    std::string_view name = path.substr(prefix.size());
    return name.size() > kSuffix.size() && name.find('/') == std::string_view::npos;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    Version version{};
    std::size_t part = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view digits =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part == 3 || digits.empty() || digits.size() > 9) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        version[part++] = n;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (part != 3) return std::nullopt;
    return version;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    auto a = parse_version(candidate);
    auto b = parse_version(current);
    return a && b && *a > *b;
}

std::string update_manifest_url(std::string_view update_host, std::string_view platform_key) {
    return "https://" + std::string(update_host) + "/apps/desktop/" + std::string(platform_key) + "/latest.json";
}

Result<UpdateManifest> parse_update_manifest(std::string_view body, std::string_view update_host,
                                             std::string_view platform_key) {
    if (body.size() > kManifestBodyCap) return fail(kManifestInvalid);
    auto parsed = json::parse_strict(body, {.max_bytes = kManifestBodyCap, .max_depth = 16});
    if (!parsed) return fail(kManifestInvalid);
    const Json& root = *parsed;

    auto version = record_string(root, "version", 0, 2);
    const Json* platforms = record_field(root, "platforms", 1, 2);
    if (!version || !platforms || !platforms->is_object()) return fail(kManifestInvalid);
    // Every platform entry must decode, not only ours: a malformed manifest is refused as a whole.
    std::optional<std::string> url_text;
    for (auto it = platforms->begin(); it != platforms->end(); ++it) {
        auto url = record_string(it.value(), "url", 0, 1);
        if (!url) return fail(kManifestInvalid);
        if (it.key() == platform_key) url_text = std::move(url);
    }
    if (!parse_version(*version) || !url_text) return fail(kManifestInvalid);

    // URL parsing resolves dot segments, so a parent component would otherwise vanish before the path rule
    // sees it; the manifest is refused for it whether or not it happens to land inside the prefix.
    if (has_encoded_or_plain_dot_dot(*url_text)) return fail(kManifestInvalid);
    auto url = Url::parse(*url_text);
    if (!url || !archive_url_allowed(*url, update_host, platform_key, *version)) return fail(kManifestInvalid);
    return UpdateManifest{*version, std::move(*url)};
}

}  // namespace mireva
