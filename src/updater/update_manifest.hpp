#pragma once
// The update manifest and version rules. The manifest is outside input that decides what is downloaded,
// so it is decoded strictly and its archive URL is parsed once; the caller transfers from that parsed URL.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/result.hpp"
#include "kernel/url.hpp"

namespace mireva {

inline constexpr const char* kManifestInvalid = "The update manifest is invalid.";
inline constexpr std::size_t kManifestBodyCap = 65'536;
// The manifest's platform key and the manifest path segment of this build.
inline constexpr const char* kUpdatePlatformKey = "linux-x86_64";

using Version = std::array<std::uint64_t, 3>;

// Exactly three dot-separated parts of 1 to 9 ASCII digits (leading zeros allowed).
std::optional<Version> parse_version(std::string_view text);
// True only when both texts parse and the candidate is greater; an unparsable text is never newer.
bool is_newer_version(std::string_view candidate, std::string_view current);

struct UpdateManifest {
    std::string version;
    Url archive_url;
};

// "https://" + host + "/apps/desktop/" + platform key + "/latest.json"
std::string update_manifest_url(std::string_view update_host, std::string_view platform_key = kUpdatePlatformKey);

Result<UpdateManifest> parse_update_manifest(std::string_view body, std::string_view update_host,
                                             std::string_view platform_key = kUpdatePlatformKey);

}  // namespace mireva
