#pragma once
// Whether this copy can update itself: it must run from an installed application folder (bin/ beside a
// signed app.json naming us), in a folder the user can write, on the same file system as the staging
// root. A build tree is not an install, and a root-owned install cannot be written: both stay disabled.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kernel/result.hpp"

namespace mireva {

struct InstallContext {
    std::filesystem::path bundle;   // the canonical application folder
    std::filesystem::path updates;  // <cache>/updates, 0700, emptied at every start
    std::string version;            // the running copy's signed version
};

std::optional<InstallContext> prepare_install_context(const std::filesystem::path& executable,
                                                      const std::filesystem::path& cache_dir,
                                                      const std::vector<std::string>& trusted_keys);

// A new staging folder inside `updates`: 24 lower-case hex digits from the system's entropy, created
// exclusively with mode 0700 (after making `updates` itself again where needed).
Result<std::filesystem::path> create_staging_folder(const std::filesystem::path& updates);

}  // namespace mireva
