/*
 * Splits URL paths into segments and tests path text for dot segments, for ".." written plainly or
 * encoded, and for identifier bytes. Each function is a pure check of its argument.
 */
#include "kernel/path_text.hpp"

#include <algorithm>
#include <string>

namespace mireva {
namespace {

constexpr bool is_id_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::vector<std::string_view> split_path_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // Each pass emits the text up to the next '/'. The empty path yields one empty segment, and
    // "a/b" yields "a" and "b".
    for (;;) {
        const auto slash = path.find('/', start);
        segments.push_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

bool has_dot_segment(std::string_view path) {
    const auto segments = split_path_segments(path);
    return std::any_of(segments.begin(), segments.end(), [](std::string_view s) { return s == "." || s == ".."; });
}

bool has_encoded_or_plain_dot_dot(std::string_view text) {
    std::string lower;
    lower.reserve(text.size());
    // Lowercasing ASCII first lets "%2E" match the patterns. Any longer dot run, such as "...",
    // also contains "..".
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* dots : {"..", ".%2e", "%2e.", "%2e%2e"}) {
        if (lower.find(dots) != std::string::npos) return true;
    }
    return false;
}

bool has_non_id_byte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !is_id_byte(static_cast<unsigned char>(c)); });
}

bool is_path_id(std::string_view text) { return !text.empty() && text.size() <= 128 && !has_non_id_byte(text); }

}  // namespace mireva
