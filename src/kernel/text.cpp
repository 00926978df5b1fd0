/*
 * Decodes, checks, re-encodes and cleans UTF-8 text, and derives hash keys and host:port text. One
 * WHATWG-style decoder, templated on what to do with each scalar value, feeds the lossy decoder,
 * the code point list and both cleaners, so all of them map ill-formed bytes to U+FFFD in the same
 * way. is_valid_utf8 is the strict check behind trimming and Utf8Checker. Between feed calls the
 * checker holds the up to three bytes of a sequence split across pieces, and only valid() after
 * the last piece tells whether the stream ended on a finished sequence.
 */
#include "kernel/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernel/crypto.hpp"

namespace mireva {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The WHATWG UTF-8 decoder: each maximal ill-formed subpart becomes one U+FFFD, and the byte that broke a
// sequence is read again as the start of the next one.
template <class Emit>
void decode_utf8(std::string_view text, Emit&& emit) {
    // code_point gathers payload bits, needed is the number of continuation bytes the lead asked
    // for and seen how many have arrived; lower and upper bound the next continuation byte and are
    // narrowed only for the byte right after E0, ED, F0 or F4.
    char32_t code_point = 0;
    int needed = 0, seen = 0;
    unsigned lower = 0x80, upper = 0xBF;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (needed == 0) {
            if (byte <= 0x7F) {
                emit(static_cast<char32_t>(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // After E0 the next byte must be A0..BF, which excludes overlong forms; after ED
                // it must be 80..9F, which excludes the surrogates.
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // After F0 the next byte must be 90..BF, which excludes overlong forms; after F4
                // it must be 80..8F, so nothing above U+10FFFF is formed.
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                needed = 3;
                code_point = byte & 0x07;
            } else {
                // 80..C1 and F5..FF can never lead a sequence, so each such byte is one U+FFFD on
                // its own.
                emit(kReplacement);
            }
            continue;
        }
        // A byte outside the range ends the sequence as one U+FFFD, and --i reads that byte again
        // with needed at 0: E2 41 gives U+FFFD then 'A'. i is at least 1 here because a lead came
        // before.
        if (byte < lower || byte > upper) {
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            emit(kReplacement);
            --i;
            continue;
        }
        // Only the first continuation byte has the narrowed range.
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            emit(code_point);
            code_point = 0;
            needed = seen = 0;
        }
    }
    // A sequence cut off by the end, such as a lone F0 9F, gives a single U+FFFD.
    if (needed != 0) emit(kReplacement);
}

constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The scalar value starting at `at` in valid UTF-8, moving `at` past it.
char32_t next_valid_code_point(std::string_view text, std::size_t& at) {
    // The text must be valid UTF-8 from at; nothing here checks bounds or continuation bytes.
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) return lead;
    const int continuations = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // 0x3F >> continuations keeps the lead's payload bits (0x1F, 0x0F or 0x07): for C3 A9, 3 << 6
    // | 0x29 is U+00E9.
    char32_t c = lead & (0x3F >> continuations);
    for (int k = 0; k < continuations; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    return c;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    // The value's size picks the length: below 0x80 one byte, below 0x800 two, below 0x10000
    // three, else four. It expects a scalar value, as the decoder gives.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string short_sha256_hex(std::string_view text) {
    const auto digest = sha256(text);
    return hex_lower(digest.data(), 8);
}

std::string sha256_text_hex(std::string_view text) {
    const auto digest = sha256(text);
    return hex_lower(digest.data(), digest.size());
}

std::string url_authority_text(const Url& url) {
    std::string out(url.host());
    if (auto port = url.port()) {
        out.push_back(':');
        out += std::to_string(*port);
    }
    return out;
}

namespace {

// Every scalar value of the text but the controls (at most `limit` of them kept), then the ends of what the
// caller keeps trimmed.
std::u32string without_controls(std::string_view text, std::size_t limit) {
    // The decoder walks the whole text even after limit is reached; limit only stops values from
    // being kept, and only kept values count towards it.
    std::u32string kept;
    decode_utf8(text, [&kept, limit](char32_t c) {
        if (!is_control(c) && kept.size() < limit) kept.push_back(c);
    });
    return kept;
}

std::optional<std::string> encoded_or_none(std::u32string::const_iterator first, std::u32string::const_iterator last) {
    if (first == last) return std::nullopt;
    std::string out;
    out.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) append_utf8(out, *it);
    return out;
}

}  // namespace

std::optional<std::string> clean_text(std::string_view text, std::size_t max_chars) {
    // Nothing is cut while decoding, so leading blanks never use up max_chars: "  ab cd " with 3
    // trims to "ab cd", is cut to "ab " and trimmed again to "ab".
    const std::u32string kept = without_controls(text, std::u32string::npos);
    auto first = std::find_if_not(kept.begin(), kept.end(), is_unicode_white_space);
    // The reverse search stops at first, so last never lands before first; for an all-blank text
    // both are the end.
    auto last = std::find_if_not(kept.rbegin(), std::make_reverse_iterator(first), is_unicode_white_space).base();
    if (first == last) return std::nullopt;
    // With max_chars 0 nothing is left, and encoded_or_none gives none.
    if (static_cast<std::size_t>(last - first) > max_chars) last = first + static_cast<std::ptrdiff_t>(max_chars);
    while (last != first && is_unicode_white_space(*(last - 1))) --last;
    return encoded_or_none(first, last);
}

std::optional<std::string> clean_text_cut_first(std::string_view text, std::size_t max_chars) {
    // Here the cut happens while decoding, so leading blanks count towards max_chars before the
    // trim removes them.
    const std::u32string kept = without_controls(text, max_chars);
    auto first = std::find_if_not(kept.begin(), kept.end(), is_unicode_white_space);
    auto last = std::find_if_not(kept.rbegin(), std::make_reverse_iterator(first), is_unicode_white_space).base();
    return encoded_or_none(first, last);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    // next_valid_code_point reads without checks, so invalid text must not reach it.
    if (!is_valid_utf8(text)) return text;
    std::size_t begin = 0;
    std::size_t end = 0;
    // begin moves past a white-space value only while all values before it were white space (start
    // still equals begin); end is the byte after the last other value. "  a " gives begin 2 and
    // end 3; an all-blank text leaves end 0 and gives an empty view.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const bool space = is_unicode_white_space(next_valid_code_point(text, at));
        if (space && start == begin) begin = at;
        if (!space) end = at;
    }
    return text.substr(begin, end > begin ? end - begin : 0);
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        int length;
        unsigned lower = 0x80, upper = 0xBF;
        if (byte <= 0x7F) {
            // Runs of ASCII, most of any API answer: 32 bytes at a time (which the compiler turns into vector
            // loads), then eight, so a large answer costs a small share of its transfer.
            ++i;
            // A word with none of these bits set is all ASCII. memcpy reads the words without
            // alignment demands. A block holding a high byte stops the fast loops with i at its
            // start, and the outer loop goes on byte by byte.
            constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
            std::uint64_t words[4];
            while (text.size() - i >= sizeof words) {
                std::memcpy(words, text.data() + i, sizeof words);
                if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
                i += sizeof words;
            }
            while (text.size() - i >= sizeof words[0]) {
                std::memcpy(words, text.data() + i, sizeof words[0]);
                if ((words[0] & kHighBits) != 0) break;
                i += sizeof words[0];
            }
            continue;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            if (byte == 0xE0) lower = 0xA0;
            if (byte == 0xED) upper = 0x9F;  // no surrogates
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            if (byte == 0xF0) lower = 0x90;
            if (byte == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (text.size() - i < static_cast<std::size_t>(length)) return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if (next < lower || next > upper) return false;
            lower = 0x80;
            upper = 0xBF;
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead <= 0x7F) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

namespace {

// How many bytes at the end of the text begin a sequence that the text does not finish.
std::size_t unfinished_tail(std::string_view text) {
    // At most three bytes back, since a four-byte sequence missing its last byte is the longest
    // unfinished one. ASCII, a byte that cannot lead, or three continuation bytes give 0 and are
    // left to the validator. A piece ending E2 82 finds E2 two back; its length 3 exceeds 2, so 2
    // bytes are held.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
        return utf8_sequence_length(byte) > back ? back : 0;
    }
    return 0;
}

}  // namespace

bool Utf8Checker::feed(std::string_view piece) {
    if (!ok_) return false;
    // Held bytes are completed first from the front of this piece; if it is still too short they
    // stay held, and the answer is true for now.
    if (pending_size_ > 0) {
        const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(pending_[0]));
        // length exceeds pending_size_, since a lead is held only when its sequence ran past the
        // end of a piece.
        const std::size_t take = std::min(length - pending_size_, piece.size());
        std::memcpy(pending_ + pending_size_, piece.data(), take);
        pending_size_ += take;
        piece.remove_prefix(take);
        if (pending_size_ < length) return true;
        // The joined sequence is checked whole, so a bad continuation byte at the front of this
        // piece fails here.
        ok_ = is_valid_utf8(std::string_view(pending_, pending_size_));
        pending_size_ = 0;
        if (!ok_) return false;
    }
    // The rest is checked without its unfinished tail, which is held for the next call; valid()
    // stays false while anything is held.
    const std::size_t cut = unfinished_tail(piece);
    ok_ = is_valid_utf8(piece.substr(0, piece.size() - cut));
    if (ok_ && cut > 0) {
        std::memcpy(pending_, piece.data() + piece.size() - cut, cut);
        pending_size_ = cut;
    }
    return ok_;
}

std::string utf8_decode_lossy(std::string_view text) {
    std::string out;
    // The input size is only a first guess: each invalid byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    decode_utf8(text, [&out](char32_t c) { append_utf8(out, c); });
    return out;
}

std::u32string utf8_code_points(std::string_view text) {
    std::u32string out;
    decode_utf8(text, [&out](char32_t c) { out.push_back(c); });
    return out;
}

std::string to_native_string(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::string();
    return std::string(text);
}

}  // namespace mireva
