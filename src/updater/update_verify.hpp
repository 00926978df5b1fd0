#pragma once
// What makes a staged application folder acceptable: its shape, its signature by a pinned release key,
// our identity, and the exact version the manifest promised, newer than the running one.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/result.hpp"
#include "updater/archive_extract.hpp"
#include "updater/code_signature.hpp"
#include "updater/update_manifest.hpp"

namespace mireva {

inline constexpr const char* kAppIdentifier = "com.halvoranlabs.mireva.desktop";
inline constexpr const char* kNotOurRelease = "The update is not a Mireva release.";
inline constexpr const char* kNotNewerRelease = "The update is not a newer Mireva release.";
inline constexpr const char* kUpdateArchiveName = "update.tar.gz";

// Only directories, single-link regular files and links that resolve to something inside the folder;
// fewer than 64 levels and at most 50,000 entries; bin/mireva-desktop and app.json present.
Result<void> check_bundle_layout(const std::filesystem::path& folder);

Result<SignedBundle> verify_code_signature(const std::filesystem::path& folder,
                                           const std::vector<std::string>& trusted_keys);

Result<SignedBundle> verify_update_bundle(const std::filesystem::path& folder, std::string_view expected_version,
                                          std::string_view current_version,
                                          const std::vector<std::string>& trusted_keys);

// Unpacks, checks the layout, deletes the archive and verifies; the result is the staged folder.
Result<std::filesystem::path> extract_update_archive(const std::filesystem::path& archive,
                                                     const std::filesystem::path& unpacked_dir,
                                                     std::string_view bundle_name, std::string_view expected_version,
                                                     std::string_view current_version,
                                                     const std::vector<std::string>& trusted_keys,
                                                     const ExtractLimits& limits = {});

}  // namespace mireva
