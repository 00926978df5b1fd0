#pragma once
// Identifiers of hosted mini-apps and their windows.

#include <string>
#include <string_view>

#include "kernel/result.hpp"

namespace mireva {

inline constexpr const char* kLabelRandomnessText = "Secure randomness is unavailable";

// Canonical UUID text: 36 bytes, hex digits of either case, '-' at 8, 13, 18 and 23. The id keeps its case
// everywhere but in the placement key.
bool is_fennelwick_id(std::string_view text);

// 16 random bytes as 32 lower-case hex digits.
Result<std::string> random_token();

// The SHA-256, in lower-case hex, of a fixed label with its NUL, then the account key and the lower-cased
// id, each after its length as 8 big-endian bytes: the lengths keep ("ab", "c") and ("a", "bc") apart.
// The Fennelwick's title as a window shows it: controls dropped, cut after 128 kept characters, then blanks
// trimmed (so leading blanks count towards the 128); "Fennelwick" when nothing is left.
std::string clean_window_title(std::string_view title);

// The guest page of that window exactly: scheme "fennelwick", host the label, path "/index.html", no query
// (a fragment is not looked at).
bool is_guest_origin(std::string_view url, std::string_view label);

inline constexpr const char* kHostedLabelPrefix = "fennelwick-";

std::string hosted_window_placement_key(std::string_view account_key, std::string_view fennelwick_id);

}  // namespace mireva
