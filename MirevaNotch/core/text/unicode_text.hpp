// Text rules shared by the native layer's models: UTF-8 validity, the white-space set that trimming and word
// splitting use, and user-perceived characters (grapheme clusters) through ICU.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mireva::native::text {

// Strict UTF-8: overlong forms, surrogates and code points above U+10FFFF are refused.
bool is_valid_utf8(std::string_view text);

// Unicode Zs, Zl and Zp, U+0009 to U+000D and U+0085. GLib's g_unichar_isspace misses U+000B and U+0085.
bool is_whitespace_or_newline(char32_t c);

// The text without white space and line breaks at either end. Invalid UTF-8 is left untouched.
std::string_view trim_whitespace_and_newlines(std::string_view text);

// The grapheme clusters of UTF-8 text, as views into it, in order. Invalid bytes form clusters of their own.
std::vector<std::string_view> grapheme_clusters(std::string_view text);
// The same, one at a time, until visit returns false (a long paste is not split further than needed).
void for_each_grapheme_cluster(std::string_view text, const std::function<bool(std::string_view)>& visit);

// Number of UTF-16 code units the UTF-8 text takes (an invalid byte counts as one replacement character).
std::size_t utf16_length(std::string_view text);

// Full Unicode upper-casing without locale tailoring (so "ß" becomes "SS").
std::string upper_cased(std::string_view text);

}  // namespace mireva::native::text
