#pragma once
// Unpacking a downloaded update archive into its staging folder. The archive is not authenticated until
// the unpacked tree's signature is checked, so every entry is treated as hostile: nothing is written
// outside the unpacked folder, through a symbolic link or over anything that exists, and only regular
// files, directories and links that stay inside the tree are made.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/result.hpp"

namespace mireva {

inline constexpr const char* kArchiveInvalid = "The update archive is invalid.";
inline constexpr const char* kArchiveLayout = "The update archive has an unexpected layout.";
inline constexpr const char* kUpdateTooLarge = "The update is too large.";
inline constexpr const char* kCouldNotPrepare = "Could not prepare the update.";

struct ExtractLimits {
    std::uint64_t max_entries = 50'000;
    std::size_t max_components = 64;
    std::uint64_t max_total_bytes = 2'147'483'648ull;
};

// Whether `path`, resolved from a directory `start_depth` levels below a tree's top, stays inside it.
bool safe_archive_path(int start_depth, std::string_view path);

// The entry path's components with "." and empty ones dropped; a layout failure for an absolute path, a
// parent component, an empty path, a first component other than `bundle_name` or too many components.
Result<std::vector<std::string>> archive_entry_components(std::string_view path, std::string_view bundle_name,
                                                          std::size_t max_components);

// Creates `unpacked_dir` (not its parents) and unpacks the gzip tar archive into it; the result is the
// unpacked bundle folder, `unpacked_dir / bundle_name`. Stops at the first failure and leaves what it
// wrote for the caller to remove with the staging folder.
Result<std::filesystem::path> unpack_update_archive(const std::filesystem::path& archive,
                                                    const std::filesystem::path& unpacked_dir,
                                                    std::string_view bundle_name, const ExtractLimits& limits = {});

}  // namespace mireva
