/*
 * Resolves a requested API path against the deployment's API base URL. The text is checked before
 * parsing, and the parsed URL is checked again: it must keep the base origin, and its pathname
 * must equal the path part unchanged. For example, "/api/a?x=1" passes, while "/api/a/../b" or
 * "/api/a//b" is refused.
 */
#include "deployments/api_path.hpp"

#include "kernel/path_text.hpp"
#include "kernel/text.hpp"

namespace mireva {
namespace {

bool path_part_allowed(std::string_view path) {
    if (path.substr(0, 5) != "/api/") return false;
    if (path.find('%') != std::string_view::npos || path.find("//") != std::string_view::npos) return false;
    return !has_dot_segment(path);
}

bool text_allowed(std::string_view text) {
    for (char32_t c : utf8_code_points(text)) {
        if (c == U'\\' || c == U'#') return false;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
        if (is_unicode_white_space(c)) return false;
    }
    return true;
}

}  // namespace

Result<Url> resolve_api_path(const Url& api_base_url, std::string_view path) {
    // Only the text before the first "?" is the path part; the character rule still covers the
    // query.
    const auto path_part = path.substr(0, path.find('?'));
    if (!path_part_allowed(path_part) || !text_allowed(path)) return fail(kApiPathNotAllowedText);
    auto resolved = Url::parse(path, &api_base_url);
    if (!resolved) return fail(kApiPathInvalidText);
    if (!resolved->same_origin(api_base_url) || resolved->pathname() != path_part) return fail(kApiPathNotAllowedText);
    return std::move(*resolved);
}

}  // namespace mireva
