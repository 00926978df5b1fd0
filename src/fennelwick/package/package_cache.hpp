#pragma once
// The package cache on disk: `<cache>/<account key>/<Fennelwick id>/<build key>.json`, one record per account,
// Fennelwick and build. Records are written whole under a random new-only name and renamed over the final
// name, so a reader sees the old record or the new one, never a part; a reader trusts nothing it finds.

#include <filesystem>
#include <optional>
#include <string_view>

#include "fennelwick/package/cached_package.hpp"
#include "kernel/result.hpp"

namespace mireva {

inline constexpr const char* kCachePathInvalidText = "Invalid Fennelwick cache path";
inline constexpr const char* kCacheCreateText = "Could not create the Fennelwick cache";
inline constexpr const char* kCacheSecureText = "Could not secure the Fennelwick cache";
inline constexpr const char* kCacheWriteText = "Could not write the Fennelwick cache";
inline constexpr const char* kCacheEncodeText = "Could not encode the Fennelwick cache";
inline constexpr const char* kCacheSaveText = "Could not save the Fennelwick cache";
inline constexpr const char* kCacheActivateText = "Could not activate the Fennelwick cache";

// The caller passes the account key, a checked id and a verified build key, none of which can hold a '/'.
std::filesystem::path cached_package_path(const std::filesystem::path& cache_dir, std::string_view account_key,
                                          std::string_view fennelwick_id, std::string_view build_key);

// The record at the path when it is a regular file (a symbolic link is not followed) of at most the record
// cap that parses and matches the four values; otherwise nothing. It never fails and deletes nothing.
std::optional<CachedPackage> read_cached_package(const std::filesystem::path& path, std::string_view account_key,
                                                 std::string_view fennelwick_id, std::string_view build_key,
                                                 std::string_view runtime_version);

// Writes the record: the folder made (0700), a ".<token>.pending" file (0600) written, flushed to disk and
// renamed over the path, then the folder flushed so the rename survives a crash.
Result<void> write_cached_package(const std::filesystem::path& path, const CachedPackage& package);

}  // namespace mireva
