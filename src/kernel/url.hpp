#pragma once
// A URL parsed and serialised the way browsers do (the WHATWG URL Standard), because every rule the
// application applies to outside input (deep links, API paths, storage URLs, deployment origins) is
// phrased in terms of what a browser would make of the text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mireva {

enum class HostKind {
    none,    // the URL has no host (null host)
    empty,   // an empty host, as in "file:///x"
    domain,  // a domain (special schemes), already in lower-case ASCII form
    ipv4,
    ipv6,
    opaque,  // the host of a non-special scheme, kept as written (percent-encoded where needed)
};

class Url {
public:
    // Parses input, optionally against a base URL; nullopt when the standard's parser fails. Input that is
    // not valid UTF-8 is refused as well (no browser could have been given it).
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

    // The full serialisation ("href").
    const std::string& href() const { return href_; }
    // The scheme without ':' (lower-case).
    std::string_view scheme() const;
    bool is_special() const;

    std::string_view username() const;
    std::string_view password() const;
    bool has_credentials() const { return !username().empty() || !password().empty(); }

    HostKind host_kind() const { return host_kind_; }
    bool has_host() const { return host_kind_ != HostKind::none; }
    // The serialised host: lower-case ASCII domain, dotted IPv4, bracketed compressed IPv6, opaque host as kept.
    std::string_view host() const;
    std::optional<std::uint32_t> ipv4() const;
    std::optional<std::array<std::uint16_t, 8>> ipv6() const;

    // The port when the URL keeps one (never the scheme's default).
    std::optional<std::uint16_t> port() const { return port_; }

    bool has_opaque_path() const { return opaque_path_; }
    // The serialised path ("/" for an empty path of a special URL, "" when there is none).
    std::string_view pathname() const;
    // The query without '?', nullopt when the URL has none (a lone "?" is an empty query).
    std::optional<std::string_view> query() const;
    // The fragment without '#', nullopt when the URL has none.
    std::optional<std::string_view> fragment() const;

    // The ASCII serialisation of the origin ("null" for an opaque origin).
    std::string origin() const;
    // Tuple origins equal: same scheme, host and port (default ports already dropped). Opaque origins never match.
    bool same_origin(const Url& other) const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    Url() = default;
    friend class UrlParser;

    std::string href_;
    // Byte ranges of the components inside href_.
    std::size_t scheme_end_ = 0;  // index of ':'
    std::size_t username_begin_ = 0, username_end_ = 0;
    std::size_t password_begin_ = 0, password_end_ = 0;
    std::size_t host_begin_ = 0, host_end_ = 0;
    std::size_t path_begin_ = 0, path_end_ = 0;
    std::optional<std::size_t> query_begin_;     // index after '?'
    std::optional<std::size_t> fragment_begin_;  // index after '#'
    HostKind host_kind_ = HostKind::none;
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    std::uint32_t ipv4_ = 0;
    std::array<std::uint16_t, 8> ipv6_{};
};

// application/x-www-form-urlencoded, as the URL Standard's serializer writes it (letters, digits, '*', '-',
// '.', '_' kept, a blank as '+', every other byte percent-encoded in upper case).
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// The URL Standard's application/x-www-form-urlencoded parser: pairs in order, names and values decoded
// ('+' as a blank, invalid UTF-8 replaced by U+FFFD).
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view input);

// Percent-decodes bytes (the URL Standard's percent-decode); invalid escapes are kept as written.
std::string percent_decode(std::string_view input);

}  // namespace mireva
