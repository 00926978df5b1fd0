/*
 * Reads config/app.json into AppSettings. The top level and each of the five sections must be
 * objects holding only known keys. Nine required texts and three required lists are then pulled
 * through fixed tables. Finally the version, the policy text, the deep-link schemes and the
 * enabled capability list are checked. The first failure found is returned, with the file path in
 * its text.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "asset_pack.hpp"
#include "config_reader.hpp"

namespace mireva::asset_pack {

namespace {

std::optional<std::uint64_t> parse_number(std::string_view digits) {
    // Rejects empty text and leading zeros: "01" fails, while "0" alone passes.
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digit check already excludes signs. from_chars reports a value above the uint64 range as
    // an error, so an overlong number fails here.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The scheme syntax of RFC 3986: a letter, then letters, digits, '+', '-' or '.'.
bool is_scheme(std::string_view text) {
    // The unsigned char cast keeps bytes above 0x7f valid arguments for the <cctype> functions.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// The policy travels as an HTTP header value: no control characters, and no ',' that would split it.
bool is_header_safe(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and 0x7f are the ASCII control characters; bytes above 0x7f pass.
        return byte < 0x20 || byte == 0x7f || c == ',';
    });
}

Result<void> check_unique(const std::vector<std::string>& items, const std::string& where) {
    std::set<std::string> seen;
    for (const auto& item : items)
        if (!seen.insert(item).second) return fail(where + ": \"" + item + "\" is listed twice");
    return success();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    const auto first = text.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto major = parse_number(text.substr(0, first));
    const auto minor = parse_number(text.substr(first + 1, second - first - 1));
    const auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    return Version{*major, *minor, *patch};
}

Result<AppSettings> read_app_settings(const fs::path& app_json) {
    auto root = ConfigObject::load(app_json);
    if (!root) return root.failure();
    if (auto known = root->only_keys(
            {"productName", "version", "identifier", "build", "security", "bundle", "deepLink", "package"});
        !known)
        return known.failure();
    auto build = root->object("build");
    auto security = root->object("security");
    auto bundle = root->object("bundle");
    auto deep_link = root->object("deepLink");
    auto package = root->object("package");
    // All five sections are fetched before any is checked, so the first missing or non-object
    // section in this order is the one reported.
    for (const auto* section : {&build, &security, &bundle, &deep_link, &package})
        if (!*section) return section->failure();
    if (auto known = build->only_keys({"devUrl", "frontendDist"}); !known) return known.failure();
    if (auto known = security->only_keys({"csp", "capabilities"}); !known) return known.failure();
    if (auto known = bundle->only_keys({"icon"}); !known) return known.failure();
    if (auto known = deep_link->only_keys({"schemes"}); !known) return known.failure();
    if (auto known = package->only_keys({"name", "authors", "description"}); !known) return known.failure();

    AppSettings settings;
    // Every getter runs while the table is built, but failures are reported in table order, so the
    // earliest failing entry is named.
    const std::pair<Result<std::string>, std::string*> texts[] = {
        {root->text("productName"), &settings.product_name},
        {root->text("version"), &settings.version_text},
        {root->text("identifier"), &settings.identifier},
        {build->text("devUrl"), &settings.dev_url},
        {build->text("frontendDist"), &settings.frontend_dist},
        {security->text("csp"), &settings.content_security_policy},
        {package->text("name"), &settings.package_name},
        {package->text("authors"), &settings.authors},
        {package->text("description"), &settings.description},
    };
    for (const auto& [value, target] : texts) {
        if (!value) return value.failure();
        *target = *value;
    }
    // The three lists follow the same pattern; an empty list passes at this point.
    const std::pair<Result<std::vector<std::string>>, std::vector<std::string>*> lists[] = {
        {security->texts("capabilities"), &settings.enabled_capabilities},
        {bundle->texts("icon"), &settings.icons},
        {deep_link->texts("schemes"), &settings.deep_link_schemes},
    };
    for (const auto& [value, target] : lists) {
        if (!value) return value.failure();
        *target = *value;
    }

    const std::string where = app_json.string();
    const auto version = parse_version(settings.version_text);
    if (!version)
        return fail(where + ": \"version\" must be a semantic version major.minor.patch (such as 0.1.2), not \"" +
                    settings.version_text + "\"");
    settings.version = *version;
    if (!is_header_safe(settings.content_security_policy))
        return fail(where + ": \"csp\" must not hold control characters or ','");
    // Each deep-link scheme must fit the scheme syntax: "my-app" passes, while "1app" and "my app"
    // fail.
    for (const auto& scheme : settings.deep_link_schemes)
        if (!is_scheme(scheme)) return fail(where + ": \"" + scheme + "\" is not a URL scheme");
    // A capability enabled twice fails here with the key named as the path followed by
    // "capabilities".
    if (auto unique = check_unique(settings.enabled_capabilities, where + " \"capabilities\""); !unique)
        return unique.failure();
    return settings;
}

}  // namespace mireva::asset_pack
