/*
 * Parses URL strings as the WHATWG URL Standard does and keeps each result as one serialised href
 * plus the offsets of its parts. UrlParser::run walks the input through the State machine into a
 * Record, calling parse_host for the host: a bracketed IPv6 address, an opaque host, or a domain
 * mapped through ICU's UTS #46 and then tried as IPv4. UrlParser::serialize then writes that
 * Record into a Url. A base Url is turned back into a Record with record_of on every call, so
 * relative input resolves against parsed fields. Url's accessors hand out views into href_, and
 * origin, percent-decoding and form encoding build on them.
 */
#include "kernel/url.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <unicode/uidna.h>

#include "kernel/text.hpp"

// The basic URL parser and serializer of the WHATWG URL Standard, state by state. The input is processed
// as bytes: every code point above U+007E is percent-encoded in every state that keeps it, so for valid
// UTF-8 the bytes of its encoding are exactly what the standard appends. Input that is not valid UTF-8
// is refused, since no browser could have been given it.

namespace mireva {
namespace {

// ---------------------------------------------------------------------------------------------------------
// Character classes and percent-encode sets

constexpr bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(unsigned char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Expects a hex digit; every caller tests is_ascii_hex first.
constexpr int hex_value(unsigned char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Each set but c0_control and fragment builds on a smaller one: query, then special_query adding
// the apostrophe, path adding ?^`{}, then userinfo, component and form; fragment stands beside
// query.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component, form };

bool in_encode_set(unsigned char c, EncodeSet set) {
    // Every set holds all bytes below 0x20 and above 0x7E, DEL and every UTF-8 byte among them, so
    // é (C3 A9) always becomes %C3%A9, one byte at a time.
    if (c < 0x20 || c > 0x7e) return true;
    switch (set) {
        case EncodeSet::c0_control: return false;
        case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query: return in_encode_set(c, EncodeSet::query) || c == '\'';
        case EncodeSet::path:
            return in_encode_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case EncodeSet::userinfo:
            return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
        case EncodeSet::component:
            return in_encode_set(c, EncodeSet::userinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
        case EncodeSet::form:
            return in_encode_set(c, EncodeSet::component) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
    }
    // Reached only for a value outside the enumerators.
    return true;
}

void append_percent_encoded(std::string& out, unsigned char c) {
    // Always two upper-case digits: a space becomes %20.
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (in_encode_set(c, set)) {
        append_percent_encoded(out, c);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
}

// ---------------------------------------------------------------------------------------------------------
// Schemes

constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool scheme_is_special(std::string_view scheme) {
    return std::find(std::begin(kSpecialSchemes), std::end(kSpecialSchemes), scheme) != std::end(kSpecialSchemes);
}

// Only these schemes have a default port; file, though special, has none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------
// Hosts

struct Host {
    // text is what href shows: dotted decimal for ipv4, bracketed hex for ipv6, the ASCII domain
    // or the percent-encoded opaque host. ipv4 and ipv6 hold a number only for their own kind.
    HostKind kind = HostKind::none;
    std::string text;  // serialised
    std::uint32_t ipv4 = 0;
    std::array<std::uint16_t, 8> ipv6{};
};

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xff);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
    // The first longest run of two or more zero pieces is compressed to "::".
    int compress = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    // After the "::" or ":" of the compressed run, ignore_zero skips the run's remaining zero
    // pieces; the piece before a middle run has already written its colon, so one more colon
    // suffices.
    bool ignore_zero = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore_zero && pieces[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            out += (i == 0) ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        char digits[4];
        int count = 0;
        std::uint16_t value = pieces[i];
        // Digits come out lowest first and are then reversed, with no leading zeros: 0x00ab
        // becomes ab.
        do {
            digits[count++] = kHex[value & 0xf];
            value = static_cast<std::uint16_t>(value >> 4);
        } while (value != 0);
        while (count > 0) out.push_back(digits[--count]);
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    const std::size_t n = input.size();
    // at gives -1 past the end, so every look-ahead stays in bounds and matches no character.
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    // A leading colon must be part of "::"; it counts as one empty piece, and compress points at
    // the piece after it.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8) return std::nullopt;
        // A colon at the top of the loop follows one already consumed after a piece, so it is the
        // second half of a "::"; a second "::" fails.
        if (at(pointer) == ':') {
            if (compress != -1) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits are read; a fifth stays unread and fails below as neither ':'
        // nor the end.
        while (length < 4 && at(pointer) != -1 && is_ascii_hex(static_cast<unsigned char>(at(pointer)))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(pointer))));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            // The digits just read as hex are read again as the first decimal number.
            pointer -= static_cast<std::size_t>(length);
            // The dotted address fills two pieces, so it cannot start after piece 6.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(pointer)))) return std::nullopt;
                while (at(pointer) != -1 && is_ascii_digit(static_cast<unsigned char>(at(pointer)))) {
                    const int number = at(pointer) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // The address may not end on a single colon: "1:" fails.
            if (at(pointer) == -1) return std::nullopt;
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // The pieces after "::" are swapped to the end, last first. For 1::2 the address is 1,2,0,...
    // with piece_index 2 and compress 1, and one swap moves the 2 to piece 7. Without "::" all
    // eight pieces must have been given.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// The IPv4 number parser; values saturate far above 2^32, which is all the caller needs to tell apart.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // "0x" or "0X" means hex and any other leading 0 means octal: 0x1F is 31, 010 is 8 and 09
    // fails; a bare "0x" is 0.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    // Values stop growing at 2^40, above every limit parse_ipv4 applies, so long inputs cannot
    // overflow.
    constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = std::min(value * radix + digit, kSaturated);
    }
    return value;
}

std::vector<std::string_view> split_on_dot(std::string_view input) {
    // There is always at least one part: a trailing dot gives an empty last part, and two dots in
    // a row an empty inner one.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_a_number(std::string_view input) {
    auto parts = split_on_dot(input);
    // One trailing dot is ignored, so "1.2.3.4." still ends in a number, while "" and "." do not.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    // Decimal digits count even when too large or written as "09", so such a host fails in
    // parse_ipv4 instead of passing as a domain; "0x10" counts through parse_ipv4_number.
    const std::string_view last = parts.back();
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_on_dot(input);
    // One trailing empty part is dropped, as in ends_in_a_number; an empty part anywhere else
    // fails as a number.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0a:
        case 0x0d:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    // Domains also refuse every C0 control, '%' and DEL, so a '%' left after percent-decoding, as
    // in %zz, fails the host.
    return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

bool starts_with_ace_prefix(std::string_view label) {
    // "xn" in either case, followed by two hyphens.
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// In a name that needed mapping, an "xn--" label must be Punycode for a name that is not plain ASCII:
// "xn--go-" spelling "go", or "xn--" spelling nothing, would give one label two spellings. ICU before 76 lets
// both through, so every such label of the result is decoded once more here.
bool ace_labels_decode_to_unicode(const UIDNA* idna, std::string_view ascii_domain) {
    for (std::string_view label : split_on_dot(ascii_domain)) {
        if (!starts_with_ace_prefix(label)) continue;
        // ICU writes into this fixed buffer; a decoded label that does not fit gives a failure
        // status, and the name is refused.
        std::string decoded(label.size() * 4 + 16, '\0');
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_labelToUnicodeUTF8(idna, label.data(), static_cast<int32_t>(label.size()), decoded.data(),
                                     static_cast<int32_t>(decoded.size()), &info, &status);
        if (U_FAILURE(status) || (info.errors & UIDNA_ERROR_PUNYCODE) != 0 || length <= 0) return false;
        decoded.resize(static_cast<std::size_t>(length));
        const bool has_non_ascii =
            std::any_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (!has_non_ascii) return false;
    }
    return true;
}

// UTS #46 ToASCII with the URL Standard's flags: CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off,
// CheckBidi and CheckJoiners on, nontransitional processing.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // A name that is ASCII already is only lower-cased, whatever ToASCII would make of it: its "xn--" labels
    // (A-labels) are copied through as they are, never decoded and checked again, as browsers do.
    const bool ascii =
        std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string lower(domain);
        std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
        return lower;
    }

    // Opened once, on the first domain that is not ASCII, and shared by every later call; if
    // opening fails, every such domain is refused.
    static UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    // Bounds the input so four times its size still fits int32_t.
    if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;

    // These are the errors of the hyphen and length checks the URL Standard turns off; any other
    // error refuses the name.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                       UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    std::string out(domain.size() * 4 + 64, '\0');
    // The first call uses a guessed size. On overflow ICU reports the length it needs, the buffer
    // is made that large, and the call runs once more; a second overflow fails at the next check.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        if (!ace_labels_decode_to_unicode(idna, out)) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::optional<Host> parse_opaque_host(std::string_view input) {
    // Only forbidden host code points refuse an opaque host. '%' and non-ASCII bytes are allowed,
    // non-ASCII bytes and controls are percent-encoded, and nothing is decoded.
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    Host host;
    host.kind = input.empty() ? HostKind::empty : HostKind::opaque;
    append_encoded(host.text, input, EncodeSet::c0_control);
    return host;
}

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
    Host host;
    // A bracketed host is tried only as IPv6, for every scheme; "[" alone fails because its last
    // byte is not ']'.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        host.kind = HostKind::ipv6;
        host.ipv6 = *address;
        host.text = serialize_ipv6(*address);
        return host;
    }
    if (is_opaque) return parse_opaque_host(input);

    const std::string decoded = percent_decode(input);
    // Invalid UTF-8 would decode to U+FFFD, which no domain may hold.
    if (!is_valid_utf8(decoded)) return std::nullopt;
    auto ascii_domain = domain_to_ascii(decoded);
    // A name that maps to nothing fails.
    if (!ascii_domain || ascii_domain->empty()) return std::nullopt;
    for (char c : *ascii_domain) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address) return std::nullopt;
        host.kind = HostKind::ipv4;
        host.ipv4 = *address;
        host.text = serialize_ipv4(*address);
        return host;
    }
    host.kind = HostKind::domain;
    host.text = std::move(*ascii_domain);
    return host;
}

// ---------------------------------------------------------------------------------------------------------
// Path helpers

bool is_windows_drive_letter(std::string_view s) {
    // A letter followed by ':' or '|', such as C: or C|.
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Path bytes are never percent-decoded, so %2e and %2E must count as "." too.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The URL record and the state machine

class UrlParser {
public:
    // The parsed URL before serialisation. An empty query or fragment ("?" or "#") differs from
    // none, and path is used only when opaque_path is false.
    struct Record {
        std::string scheme;
        std::string username;
        std::string password;
        Host host;  // kind none: null host
        std::optional<std::uint16_t> port;
        bool opaque_path = false;
        std::string opaque;  // the path when opaque_path
        std::vector<std::string> path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;

        bool special() const { return scheme_is_special(scheme); }

        // User info, host and port are always taken together, so a relative URL never mixes two
        // authorities.
        void take_authority_of(const Record& base) {
            username = base.username;
            password = base.password;
            host = base.host;
            port = base.port;
        }

        void shorten_path() {
            // A file path made only of a normalised drive letter is kept, so ".." cannot climb
            // above C:.
            if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
            if (!path.empty()) path.pop_back();
        }
    };

    // Rebuilds the fields from a serialised URL so it can serve as a base; the host comes straight
    // from the stored kind, text and numbers and is not parsed again.
    static Record record_of(const Url& url) {
        Record r;
        r.scheme = std::string(url.scheme());
        r.username = std::string(url.username());
        r.password = std::string(url.password());
        r.host.kind = url.host_kind_;
        r.host.text = std::string(url.host());
        r.host.ipv4 = url.ipv4_;
        r.host.ipv6 = url.ipv6_;
        r.port = url.port_;
        r.opaque_path = url.opaque_path_;
        const std::string_view path = url.pathname();
        if (r.opaque_path) {
            r.opaque = std::string(path);
        } else if (!path.empty()) {
            // A list path always serialises with a leading "/" per segment.
            std::size_t start = 1;
            // "/a/b" gives a and b, "/" gives one empty segment, and an empty list path gives
            // none.
            while (true) {
                const std::size_t slash = path.find('/', start);
                if (slash == std::string_view::npos) {
                    r.path.emplace_back(path.substr(start));
                    break;
                }
                r.path.emplace_back(path.substr(start, slash - start));
                start = slash + 1;
            }
        }
        if (auto q = url.query()) r.query = std::string(*q);
        if (auto f = url.fragment()) r.fragment = std::string(*f);
        return r;
    }

    // Writes the href in the standard's order and records where each part starts and ends. The
    // port is written but kept only as a number, and query_begin_ and fragment_begin_ point past
    // their '?' and '#' and are set only when the part exists.
    static Url serialize(const Record& r) {
        Url url;
        std::string& out = url.href_;
        out = r.scheme;
        url.scheme_end_ = out.size();
        out.push_back(':');
        if (r.host.kind != HostKind::none) {
            out += "//";
            url.username_begin_ = out.size();
            out += r.username;
            url.username_end_ = out.size();
            url.password_begin_ = url.password_end_ = out.size();
            // The ':' appears only with a password, and the '@' with either part of the user info.
            if (!r.password.empty()) {
                out.push_back(':');
                url.password_begin_ = out.size();
                out += r.password;
                url.password_end_ = out.size();
            }
            if (!r.username.empty() || !r.password.empty()) out.push_back('@');
            url.host_begin_ = out.size();
            out += r.host.text;
            url.host_end_ = out.size();
            if (r.port) {
                out.push_back(':');
                out += std::to_string(*r.port);
            }
        } else {
            url.username_begin_ = url.username_end_ = url.password_begin_ = url.password_end_ = out.size();
            url.host_begin_ = url.host_end_ = out.size();
            // Without a host, a path starting with an empty segment would serialise as "//..." and
            // reparse as an authority, so "/." goes in front: path ["", "y"] in scheme web gives
            // web:/.//y. path_begin_ is set after it, so pathname() leaves it out.
            if (!r.opaque_path && r.path.size() > 1 && r.path[0].empty()) out += "/.";
        }
        url.path_begin_ = out.size();
        if (r.opaque_path) {
            out += r.opaque;
        } else {
            for (const std::string& segment : r.path) {
                out.push_back('/');
                out += segment;
            }
        }
        url.path_end_ = out.size();
        if (r.query) {
            out.push_back('?');
            url.query_begin_ = out.size();
            out += *r.query;
        }
        if (r.fragment) {
            out.push_back('#');
            url.fragment_begin_ = out.size();
            out += *r.fragment;
        }
        url.host_kind_ = r.host.kind;
        url.port_ = r.port;
        url.opaque_path_ = r.opaque_path;
        url.ipv4_ = r.host.ipv4;
        url.ipv6_ = r.host.ipv6;
        return url;
    }

    static std::optional<Record> run(std::string_view raw, const Url* base_url);
};

namespace {

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Removes every byte at or below 0x20 from both ends: the C0 controls and space.
std::string_view trim_c0_and_space(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<UrlParser::Record> UrlParser::run(std::string_view raw, const Url* base_url) {
    // Invalid UTF-8 is refused before any trimming, so no state ever sees it.
    if (!is_valid_utf8(raw)) return std::nullopt;
    std::string input;
    input.reserve(raw.size());
    // Tabs and line breaks are removed inside the input too, wherever they fall.
    for (char c : trim_c0_and_space(raw)) {
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    }
    std::optional<Record> base_storage;
    // The base is taken apart again on each call; this copy lives for the whole parse.
    if (base_url != nullptr) base_storage = record_of(*base_url);
    const Record* base = base_storage ? &*base_storage : nullptr;

    Record url;
    State state = State::scheme_start;
    std::string buffer;
    // at_sign_seen marks that user info was read, inside_brackets keeps a ':' inside an IPv6
    // literal from starting the port, and password_token_seen marks the first ':' of the user
    // info.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto length = static_cast<std::ptrdiff_t>(input.size());
    constexpr int kEof = -1;
    auto start_query = [&] {
        url.query = "";
        state = State::query;
    };
    auto start_fragment = [&] {
        url.fragment = "";
        state = State::fragment;
    };

    // A state that must see the same byte again decrements pointer, and scheme sets it to -1 to
    // restart from the first byte. The end arrives as c == kEof at pointer == length; a state that
    // decrements pointer there hands kEof to the next state, and the loop stops only after a pass
    // leaves pointer at or past length.
    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const int c = pointer < length ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)]) : kEof;
        // remaining is the text after c and from_here the text from c on; both are empty past the
        // end.
        const std::string_view remaining = pointer + 1 < length
                                               ? std::string_view(input).substr(static_cast<std::size_t>(pointer + 1))
                                               : std::string_view();
        const std::string_view from_here =
            pointer < length ? std::string_view(input).substr(static_cast<std::size_t>(pointer)) : std::string_view();

        switch (state) {
            case State::scheme_start:
                // The scheme is lower-cased as it is read; input that does not start with a letter
                // has no scheme.
                if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --pointer;
                }
                break;

            case State::scheme:
                if (c != kEof && (is_ascii_alnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    // The ':' decides how the rest reads: file; a special scheme matching the
                    // base, so "http:x" against an http base is relative; another special scheme;
                    // "x:/", whose slash is consumed here; or an opaque path such as mailto:a@b.
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (url.special() && base != nullptr && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (url.special()) {
                        state = State::special_authority_slashes;
                    } else if (!remaining.empty() && remaining.front() == '/') {
                        state = State::path_or_authority;
                        ++pointer;
                    } else {
                        url.opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    // A byte that cannot be in a scheme, or the end before any ':', means there
                    // was no scheme: the buffer is dropped and parsing restarts at the first byte
                    // in no_scheme, as pointer becomes 0 after the increment.
                    buffer.clear();
                    state = State::no_scheme;
                    pointer = -1;
                }
                break;

            case State::no_scheme:
                // Input without a scheme needs a base, and a base with an opaque path accepts only
                // a fragment such as "#x", which keeps that base's path and query.
                if (base == nullptr || (base->opaque_path && c != '#')) return std::nullopt;
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    url.opaque_path = true;
                    url.opaque = base->opaque;
                    url.query = base->query;
                    start_fragment();
                } else if (base->scheme != "file") {
                    state = State::relative;
                    --pointer;
                } else {
                    state = State::file;
                    --pointer;
                }
                break;

            case State::special_relative_or_authority:
                // Two slashes mean an authority follows; anything else is relative to the base.
                if (c == '/' && !remaining.empty() && remaining.front() == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = State::relative;
                    --pointer;
                }
                break;

            case State::path_or_authority:
                // After "x:/", a second slash starts an authority; anything else starts the path
                // right after that slash.
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::relative:
                // The scheme always comes from the base here. A slash, or a backslash in a special
                // scheme, takes nothing more; anything else takes the base's authority, path and
                // query, but never its fragment.
                url.scheme = base->scheme;
                if (c == '/' || (url.special() && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    url.take_authority_of(*base);
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    } else if (c != kEof) {
                        url.query.reset();
                        url.shorten_path();
                        state = State::path;
                        --pointer;
                    }
                }
                break;

            case State::relative_slash:
                // After one slash, a second one (or a backslash in a special scheme) starts an
                // authority; anything else is a path from the root on the base's authority.
                if (url.special() && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    url.take_authority_of(*base);
                    state = State::path;
                    --pointer;
                }
                break;

            case State::special_authority_slashes:
                // With or without "//", a special scheme without a same-scheme base always reads
                // an authority next, so http:h and http:/h both have host h.
                if (c == '/' && !remaining.empty() && remaining.front() == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = State::special_authority_ignore_slashes;
                    --pointer;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first ':' splits the username from the password; later ones are
                        // percent-encoded into the password.
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                                       EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    // Rewinds to the byte before the buffered text, so host reads it again from
                    // its first byte; without an '@' that text is the whole authority.
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !url.special());
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    // path_start reads the delimiter again. Special schemes need a host; other
                    // schemes allow an empty one, which becomes HostKind::empty.
                    --pointer;
                    if (url.special() && buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !url.special());
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::port:
                if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return std::nullopt;
                        }
                        if (default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return std::nullopt;
                }
                break;

            case State::file:
                // A file URL always has a host, empty unless a base or the input gives one.
                url.scheme = "file";
                url.host = Host{HostKind::empty, "", 0, {}};
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base != nullptr && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    } else if (c != kEof) {
                        url.query.reset();
                        // A drive letter in the input starts the path over; otherwise the base's
                        // last segment goes, as for other relative input.
                        if (!starts_with_windows_drive_letter(from_here)) {
                            url.shorten_path();
                        } else {
                            url.path.clear();
                        }
                        state = State::path;
                        --pointer;
                    }
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base != nullptr && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(from_here) && !base->path.empty() &&
                            is_normalized_windows_drive_letter(base->path[0])) {
                            url.path.push_back(base->path[0]);
                        }
                    }
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // The buffer is kept: it becomes the first path segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = Host{HostKind::empty, "", 0, {}};
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return std::nullopt;
                        if (host->kind == HostKind::domain && host->text == "localhost") {
                            host = Host{HostKind::empty, "", 0, {}};
                        }
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::path_start:
                // Special paths start with a slash or backslash, consumed here. In other schemes
                // '?' and '#' may follow the host at once, and the end leaves the path empty.
                if (url.special()) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --pointer;
                }
                break;

            case State::path:
                if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (url.special() && c == '\\');
                    // ".." drops the last segment (but never a lone drive letter) and, at the end
                    // of the path, adds an empty one, so /a/b/.. gives /a/. A "." adds an empty
                    // segment only at the end: /a/. gives /a/ and /a/./b gives /a/b.
                    if (is_double_dot_segment(buffer)) {
                        url.shorten_path();
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot_segment(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!is_single_dot_segment(buffer)) {
                        // A first file segment written C| becomes C:.
                        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    }
                } else {
                    // Bytes are encoded as they are read, and any '%' in the input stays as it is.
                    append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c == ' ' && !remaining.empty() && (remaining.front() == '?' || remaining.front() == '#')) {
                    // An opaque path never ends in a bare space, so the href reparses to itself even when the
                    // query or fragment that followed it is later dropped.
                    url.opaque += "%20";
                } else if (c != kEof) {
                    // Only controls and non-ASCII bytes are encoded in an opaque path; a space
                    // stays unless a '?' or '#' follows it.
                    append_encoded(url.opaque, static_cast<unsigned char>(c), EncodeSet::c0_control);
                }
                break;

            case State::query:
                if (c == '#' || c == kEof) {
                    // The whole query is encoded when it ends, and special schemes also encode the
                    // apostrophe: ?a b' in http becomes a%20b%27.
                    append_encoded(*url.query, buffer, url.special() ? EncodeSet::special_query : EncodeSet::query);
                    buffer.clear();
                    if (c == '#') {
                        start_fragment();
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::fragment:
                // Every byte up to the end belongs to the fragment, later '#' signs included, each
                // encoded as it arrives.
                if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
                break;
        }
        if (pointer >= length) break;
    }
    return url;
}

// ---------------------------------------------------------------------------------------------------------
// Url

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    // A failed parse gives none; otherwise the record is written out as the href and its offsets.
    auto record = UrlParser::run(input, base);
    if (!record) return std::nullopt;
    return UrlParser::serialize(*record);
}

// Each accessor returns a view into href_, valid only while this Url lives and is not changed.
std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

bool Url::is_special() const { return scheme_is_special(scheme()); }

std::string_view Url::username() const {
    return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const {
    return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}

std::string_view Url::host() const { return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_); }

std::optional<std::uint32_t> Url::ipv4() const {
    // The number is given only for an IPv4 host; host() still holds its dotted text.
    if (host_kind_ != HostKind::ipv4) return std::nullopt;
    return ipv4_;
}

std::optional<std::array<std::uint16_t, 8>> Url::ipv6() const {
    if (host_kind_ != HostKind::ipv6) return std::nullopt;
    return ipv6_;
}

std::string_view Url::pathname() const { return std::string_view(href_).substr(path_begin_, path_end_ - path_begin_); }

std::optional<std::string_view> Url::query() const {
    // The query is given without its '?' and ends before the '#'; "?" alone gives an empty view,
    // not none.
    if (!query_begin_) return std::nullopt;
    const std::size_t end = fragment_begin_ ? *fragment_begin_ - 1 : href_.size();
    return std::string_view(href_).substr(*query_begin_, end - *query_begin_);
}

std::optional<std::string_view> Url::fragment() const {
    if (!fragment_begin_) return std::nullopt;
    return std::string_view(href_).substr(*fragment_begin_);
}

namespace {

// The tuple origin (scheme, host, port) of a URL, or none for an opaque origin.
std::optional<std::string> tuple_origin(const Url& url) {
    const std::string_view scheme = url.scheme();
    if (scheme == "blob") {
        // A blob URL without an entry takes the origin of the URL its path names, when that is http(s).
        auto inner = Url::parse(url.pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return tuple_origin(*inner);
        return std::nullopt;
    }
    if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
        std::string out(scheme);
        out += "://";
        out += url.host();
        if (auto port = url.port()) {
            out.push_back(':');
            out += std::to_string(*port);
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace

// An opaque origin shows as "null".
std::string Url::origin() const { return tuple_origin(*this).value_or("null"); }

bool Url::same_origin(const Url& other) const {
    // Two opaque origins never match, not even when they come from the same URL.
    auto mine = tuple_origin(*this);
    return mine.has_value() && mine == tuple_origin(other);
}

// ---------------------------------------------------------------------------------------------------------
// application/x-www-form-urlencoded and percent-decoding

std::string percent_decode(std::string_view input) {
    // A '%' counts only with two hex digits after it: %41 becomes A, while %4 and %zz stay as
    // written. The result may be any bytes, valid UTF-8 or not.
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c == '%' && i + 2 < input.size() && is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(input[i + 2]))));
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Spaces become '+', and other bytes in the form set are percent-encoded. Every pair is
    // written as name=value and the pairs are joined by '&', so {"a b", "x&y"} gives a+b=x%26y,
    // and no pairs give an empty string.
    std::string out;
    auto encode = [&out](std::string_view text) {
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == ' ') {
                out.push_back('+');
            } else {
                append_encoded(out, c, EncodeSet::form);
            }
        }
    };
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) out.push_back('&');
        first = false;
        encode(name);
        out.push_back('=');
        encode(value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // '+' becomes a space before percent-decoding, so %2B stays a plus; invalid UTF-8 after
    // decoding becomes U+FFFD.
    auto decode = [](std::string_view part) {
        std::string plus_as_space(part);
        std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
        return utf8_decode_lossy(percent_decode(plus_as_space));
    };
    std::size_t start = 0;
    // Splits on '&' and skips empty pieces, then splits each piece at its first '=': a=1&&b gives
    // (a, 1) and (b, empty). After the last piece start passes the end, which ends the loop.
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view sequence = input.substr(start, end - start);
        if (!sequence.empty()) {
            const std::size_t equals = sequence.find('=');
            if (equals == std::string_view::npos) {
                pairs.emplace_back(decode(sequence), std::string());
            } else {
                pairs.emplace_back(decode(sequence.substr(0, equals)), decode(sequence.substr(equals + 1)));
            }
        }
        start = end + 1;
    }
    return pairs;
}

}  // namespace mireva
