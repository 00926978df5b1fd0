#pragma once
// Rules for the path part of a URL and for the ids that stand in one, shared by every route table and by the
// checks that keep a path from climbing out of where it points.

#include <string_view>
#include <vector>

namespace mireva {

// The path cut at every '/', empty segments kept: "/a//b/" gives "", "a", "", "b", "".
std::vector<std::string_view> split_path_segments(std::string_view path);

// True when some segment is exactly "." or ".." (what URL parsing would resolve away).
bool has_dot_segment(std::string_view path);
// True when ".." appears anywhere, written plainly or with either dot percent-encoded ("%2e", any case):
// for texts checked before parsing, where a segment boundary cannot yet be trusted.
bool has_encoded_or_plain_dot_dot(std::string_view text);

// True when some byte is not an ASCII letter, digit, '_' or '-' (false for the empty text).
bool has_non_id_byte(std::string_view text);
// 1 to 128 bytes, none outside the identifier set.
bool is_path_id(std::string_view text);

}  // namespace mireva
