/*
 * Validates URLs before the application opens or downloads them. check_external_url accepts only
 * http or https with a host and no credentials. check_asset_url narrows that to https without a
 * fragment and rejects local host names and local IPv4 or IPv6 literals. read_storage_url reads
 * the "url" text from a JSON answer and passes it through check_asset_url.
 */
#include "api/external_links.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "kernel/json.hpp"
#include "kernel/json_fields.hpp"

namespace mireva {
namespace {

constexpr const char* kNotSecureStorage = "The asset URL is not a secure storage URL.";
constexpr const char* kLocalAddress = "Local asset addresses are not allowed.";

bool in_ipv4_range(std::uint32_t address, std::uint32_t network, int prefix) {
    // The prefix 0 case avoids a 32-bit shift, which C++ leaves undefined; prefix 12 gives mask
    // 0xFFF00000, so only the top 12 bits are compared.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == (network & mask);
}

bool is_local_ipv4(std::uint32_t a) {
    // The all-zero address and five fixed network ranges count as local.
    return a == 0 || in_ipv4_range(a, 0x0A000000, 8) || in_ipv4_range(a, 0x7F000000, 8) ||
           in_ipv4_range(a, 0xA9FE0000, 16) || in_ipv4_range(a, 0xAC100000, 12) || in_ipv4_range(a, 0xC0A80000, 16);
}

bool is_local_ipv6(const std::array<std::uint16_t, 8>& p) {
    bool zero_prefix = true;
    // The first six groups must be zero for the two exact addresses tested next.
    for (int i = 0; i < 6; ++i) zero_prefix = zero_prefix && p[static_cast<std::size_t>(i)] == 0;
    if (zero_prefix && p[6] == 0 && (p[7] == 0 || p[7] == 1)) return true;  // :: and ::1
    if ((p[0] & 0xFE00) == 0xFC00) return true;                             // fc00::/7
    if ((p[0] & 0xFFC0) == 0xFE80) return true;                             // fe80::/10
    // An IPv4 address written inside IPv6 (::ffff:a.b.c.d mapped, ::a.b.c.d compatible) reaches that IPv4
    // address, so it is judged as one.
    bool mapped_prefix = true;
    // Five zero groups with ffff or 0000 in the sixth; the last two groups then join into one IPv4
    // number, so groups 0x0A00 and 0x0001 give 0x0A000001.
    for (int i = 0; i < 5; ++i) mapped_prefix = mapped_prefix && p[static_cast<std::size_t>(i)] == 0;
    if (mapped_prefix && (p[5] == 0xFFFF || p[5] == 0)) {
        const std::uint32_t v4 = (static_cast<std::uint32_t>(p[6]) << 16) | p[7];
        return is_local_ipv4(v4);
    }
    return false;
}

}  // namespace

Result<Url> check_external_url(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) return fail("Invalid external URL");
    const bool http = url->scheme() == "http" || url->scheme() == "https";
    // An empty host fails even when has_host is true, and any user name or password fails.
    if (!http || !url->has_host() || url->host().empty() || !url->username().empty() || !url->password().empty()) {
        return fail("Only HTTP and HTTPS links may be opened externally.");
    }
    return std::move(*url);
}

Result<Url> check_asset_url(std::string_view text) {
    auto url = check_external_url(text);
    // A failure from the external check passes through with its own text.
    if (!url) return url;
    if (url->scheme() != "https" || url->fragment().has_value()) return fail(kNotSecureStorage);
    std::string_view host = url->host();
    // "localhost." is the same name as "localhost" to every resolver.
    if (host.ends_with('.')) host.remove_suffix(1);
    if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local")) return fail(kNotSecureStorage);
    // Literal address hosts are rejected with kLocalAddress rather than kNotSecureStorage.
    if (auto v4 = url->ipv4(); v4 && is_local_ipv4(*v4)) return fail(kLocalAddress);
    if (auto v6 = url->ipv6(); v6 && is_local_ipv6(*v6)) return fail(kLocalAddress);
    return url;
}

Result<Url> read_storage_url(std::string_view body) {
    auto parsed = json::parse_lenient(body);
    if (!parsed) return fail(kInvalidFileResponseText);
    std::string url;
    // Unknown keys are ignored; only the "url" text is read, and any failure of that read is
    // reported as kMissingFileUrlText.
    json::FieldReader in(*parsed, json::UnknownKeys::ignore);
    in.text("url", url);
    if (!in.ok()) return fail(kMissingFileUrlText);
    return check_asset_url(url);
}

}  // namespace mireva
