#pragma once
// Small never-failing helpers that derive keys, show URLs, and clean and check texts that come from users,
// servers and pages.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/url.hpp"

namespace mireva {

// The first 8 bytes of the SHA-256 of the text's bytes, as 16 lower-case hex digits.
std::string short_sha256_hex(std::string_view text);
// The whole SHA-256 of the text's bytes, as 64 lower-case hex digits.
std::string sha256_text_hex(std::string_view text);

// The host as the URL serialises it, with ":" and the port when the URL keeps one; empty without a host.
std::string url_authority_text(const Url& url);

// Drops C0 and C1 controls and DEL, trims Unicode White_Space, keeps at most max_chars scalar values and
// trims the end again; none when nothing is left. Invalid UTF-8 is read as U+FFFD, so the result is always
// valid UTF-8.
std::optional<std::string> clean_text(std::string_view text, std::size_t max_chars);
// The same characters dropped, but cut first: stops after max_chars kept scalar values and only then trims
// Unicode White_Space at both ends (three blanks and 300 letters keep 125 letters); none when nothing is left.
std::optional<std::string> clean_text_cut_first(std::string_view text, std::size_t max_chars);

// 36 bytes: hex digits of either case with '-' at positions 8, 13, 18 and 23.
bool is_uuid_text(std::string_view text);

// Equal when they differ at most in the case of ASCII letters (header names, token types); other bytes,
// UTF-8 included, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

// True for the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// The text without Unicode White_Space at either end; invalid UTF-8 is returned untouched.
std::string_view trim_unicode_white_space(std::string_view text);
// Appends the scalar value as UTF-8.
void append_utf8(std::string& out, char32_t c);
// True when the text is valid UTF-8.
bool is_valid_utf8(std::string_view text);
// The length of the UTF-8 sequence a lead byte begins; 0 for a byte that cannot lead one.
std::size_t utf8_sequence_length(unsigned char lead);

// UTF-8 read in pieces, such as a body while it arrives: the same verdict as is_valid_utf8 over all the
// pieces together, wherever their borders cut a sequence.
class Utf8Checker {
public:
    // False once what was fed cannot begin valid UTF-8; feeding more changes nothing after that.
    bool feed(std::string_view piece);
    // The verdict over everything fed: valid, and no sequence left unfinished.
    bool valid() const { return ok_ && pending_size_ == 0; }

private:
    bool ok_ = true;
    char pending_[4] = {};  // a sequence the last piece began and did not finish
    std::size_t pending_size_ = 0;
};
// The code points of the text, each invalid UTF-8 sequence read as U+FFFD (as utf8_decode_lossy does).
std::u32string utf8_code_points(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD, the way browsers decode bytes (each
// maximal ill-formed subpart becomes one replacement character).
std::string utf8_decode_lossy(std::string_view text);

// The text's bytes followed by one NUL (the string's own terminator: pass c_str()); a text holding a NUL
// becomes the empty string.
std::string to_native_string(std::string_view text);

}  // namespace mireva
