/*
 * Computes SHA-256 digests, lowercase hex, standard and URL-safe Base64, and random bytes. OpenSSL
 * does the digest and the encoding, and getrandom supplies the entropy. The functions share no
 * state. base64url_encode_unpadded builds on base64_encode, and the functions that can fail return
 * nullopt rather than throwing.
 */
#include "kernel/crypto.hpp"

#include <cerrno>
#include <sys/random.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace mireva {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

std::string hex_lower(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high nibble comes first, so the byte 0xa7 gives "a7". The result is always exactly
        // twice size characters long.
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    // Leaves room for one four-character group per started three bytes, padding included: 5 bytes
    // give 4 * (7 / 3) = 8 characters.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // Trims the string to the count EVP_EncodeBlock reports it wrote, so the empty input gives the
    // empty string.
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Only padded text decodes: its length must be a multiple of four, and the empty text gives
    // the empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + static_cast<std::size_t>(j)];
            if (c == '=') {
                // Padding only at the very end, and only in the last two places of a group.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                v[j] = 0;
                ++padding;
                continue;
            }
            // A letter after '=' in the same group is refused, so "AB=C" fails.
            if (padding > 0) return std::nullopt;
            v[j] = value(c);
            if (v[j] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4 and 0, which is 0x4D6100; with
        // one padding character only the bytes 'M' and 'a' are kept.
        const std::uint32_t group = (static_cast<std::uint32_t>(v[0]) << 18) |
                                    (static_cast<std::uint32_t>(v[1]) << 12) | (static_cast<std::uint32_t>(v[2]) << 6) |
                                    static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<char>((group >> 16) & 0xff));
        if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
        if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

std::string base64url_encode_unpadded(std::string_view bytes) {
    std::string out = base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

std::optional<std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // Each call asks for at most 256 bytes. A short read adds what came, and the loop asks for
        // the rest.
        const std::size_t chunk = std::min<std::size_t>(256, count - filled);
        const ssize_t got = ::getrandom(out.data() + filled, chunk, 0);
        if (got < 0) {
            // A call interrupted by a signal is retried; any other error gives up with nullopt.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    return out;
}

}  // namespace mireva
