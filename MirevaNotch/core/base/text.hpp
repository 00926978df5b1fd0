// The native layer's text rules that need ICU: user-perceived characters (grapheme clusters), UTF-16 length and
// upper-casing. UTF-8 validity and Unicode white space are the kernel's (kernel/text.hpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mireva::native::text {

// The grapheme clusters of UTF-8 text, as views into it, in order. Invalid bytes form clusters of their own.
std::vector<std::string_view> grapheme_clusters(std::string_view text);
// The same, one at a time, until visit returns false (a long paste is not split further than needed).
void for_each_grapheme_cluster(std::string_view text, const std::function<bool(std::string_view)>& visit);

// Number of UTF-16 code units the UTF-8 text takes (an invalid byte counts as one replacement character).
std::size_t utf16_length(std::string_view text);

// Full Unicode upper-casing without locale tailoring (so "ß" becomes "SS").
std::string upper_cased(std::string_view text);

}  // namespace mireva::native::text
