#pragma once
// The package cache record: one Fennelwick build (its runtime and user module) as fetched for one account.
// The record carries the SHA-256 of both texts, and every read recomputes them, so a record that was cut
// short, flipped on disk or copied from another account never reaches a window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/result.hpp"

namespace mireva {

// Each artifact, in bytes, inclusive.
inline constexpr std::size_t kArtifactCap = 33'554'432;
// A whole record file, in bytes, inclusive: both artifacts escaped at worst, and room for the rest.
inline constexpr std::size_t kCacheRecordCap = 402'661'376;

struct CachedPackage {
    std::uint32_t schema = 1;
    std::string scope;  // the account key the package was fetched for
    std::string fennelwick_id;
    std::string build_key;
    std::string runtime_version;
    std::string runtime_sha256;
    std::string module_sha256;
    std::string runtime;
    std::string module;
};

// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// The record's bytes as one strict JSON object: all nine keys present with their kinds, no key twice, other
// keys (any valid JSON) ignored, nothing but white space after it. Strings are read without a detour
// through a document tree, because a record of two 32 MiB texts is read whole on every window open; the
// bytes are taken over and reused for the runtime text.
std::optional<CachedPackage> parse_cached_package(std::string bytes);

// Compact JSON, keys in the record's order; fails when a text is not valid UTF-8.
Result<std::string> encode_cached_package(const CachedPackage& package);

// The record belongs to this account, Fennelwick, build and runtime, both texts are within their sizes and
// both digests match (a digest stored in upper case never does).
bool cached_package_matches(const CachedPackage& package, std::string_view account_key, std::string_view fennelwick_id,
                            std::string_view build_key, std::string_view runtime_version);

}  // namespace mireva
