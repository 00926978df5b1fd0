/*
 * Checks mini-app ids and guest page URLs, cleans window titles, makes random hex tokens and
 * derives a window placement key by hashing length-prefixed account and id fields.
 */
#include "fennelwick/fennelwick_ids.hpp"

#include <cstdint>

#include "kernel/crypto.hpp"
#include "kernel/text.hpp"
#include "kernel/url.hpp"

namespace mireva {
namespace {

// Writes the length as 8 big-endian bytes, most significant first: a length of 5 gives seven zero
// bytes, then 0x05.
void append_length(std::string& out, std::uint64_t length) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
}

}  // namespace

bool is_fennelwick_id(std::string_view text) { return is_uuid_text(text); }

std::string clean_window_title(std::string_view title) {
    return clean_text_cut_first(title, 128).value_or("Fennelwick");
}

bool is_guest_origin(std::string_view url, std::string_view label) {
    auto parsed = Url::parse(url);
    if (!parsed) return false;
    // Credentials and an explicit port also disqualify the URL, even when the scheme, host and
    // path match.
    return parsed->scheme() == "fennelwick" && parsed->host() == label && parsed->pathname() == "/index.html" &&
           !parsed->query().has_value() && !parsed->has_credentials() && !parsed->port().has_value();
}

Result<std::string> random_token() {
    auto bytes = random_bytes(16);
    // Fails when the random source does, so a caller never gets a token made from predictable
    // bytes.
    if (!bytes) return fail(kLabelRandomnessText);
    return hex_lower(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
}

std::string hosted_window_placement_key(std::string_view account_key, std::string_view fennelwick_id) {
    static constexpr std::string_view kLabel = "mireva.desktop.fennelwick.window.v1";
    std::string bytes(kLabel);
    // The NUL ends the label before the first length byte.
    bytes.push_back('\0');
    append_length(bytes, account_key.size());
    bytes.append(account_key);
    append_length(bytes, fennelwick_id.size());
    // Only ASCII A to Z are lowered, so "ABCD" and "abcd" give the same key; the account key is
    // hashed exactly as given.
    for (char c : fennelwick_id) bytes.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return sha256_text_hex(bytes);
}

}  // namespace mireva
