#pragma once
// Digests, Base64 and random bytes over OpenSSL and getrandom(2).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mireva {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string hex_lower(const std::uint8_t* bytes, std::size_t size);

// RFC 4648 section 4, with '=' padding.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// RFC 4648 section 5, without trailing '='.
std::string base64url_encode_unpadded(std::string_view bytes);

// Bytes from the system entropy source; nullopt when it fails.
std::optional<std::string> random_bytes(std::size_t count);

}  // namespace mireva
