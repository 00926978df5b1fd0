/*
 * Decides at start whether the running copy can update itself, and makes the staging folders that
 * updates unpack into. prepare_install_context resolves the executable to bin/ inside a bundle and
 * verifies the bundle's signature. It recreates <cache>/updates empty with mode 0700, then
 * requires the bundle and its parent to be writable and the updates folder to share a device with
 * that parent. create_staging_folder then makes a randomly named folder under it for each
 * download.
 */
#include "updater/install_context.hpp"

#include <array>

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/crypto.hpp"
#include "updater/archive_extract.hpp"
#include "updater/update_verify.hpp"

namespace mireva {

namespace fs = std::filesystem;

std::optional<InstallContext> prepare_install_context(const fs::path& executable, const fs::path& cache_dir,
                                                      const std::vector<std::string>& trusted_keys) {
    std::error_code ec;
    const fs::path exe = fs::canonical(executable, ec);
    // canonical resolves links first, so a launch through a link still finds the real bin folder.
    if (ec || exe.parent_path().filename() != "bin") return std::nullopt;
    const fs::path bundle = exe.parent_path().parent_path();
    auto signed_bundle = verify_code_signature(bundle, trusted_keys);
    if (!signed_bundle) return std::nullopt;
    const fs::path parent = bundle.parent_path();
    // A bundle at the file system root has no separate parent folder and is refused.
    if (parent.empty() || parent == bundle) return std::nullopt;

    const fs::path updates = cache_dir / "updates";
    fs::remove_all(updates, ec);
    fs::create_directories(cache_dir, ec);
    if (::mkdir(updates.c_str(), 0700) != 0) return std::nullopt;
    ::chmod(updates.c_str(), 0700);

    struct stat updates_stat {};
    struct stat parent_stat {};
    if (::access(parent.c_str(), W_OK) != 0 || ::access(bundle.c_str(), W_OK) != 0) return std::nullopt;
    // rename only works within one file system, so the updates folder must share a device with the
    // folder that holds the bundle.
    if (::stat(updates.c_str(), &updates_stat) != 0 || ::stat(parent.c_str(), &parent_stat) != 0 ||
        updates_stat.st_dev != parent_stat.st_dev) {
        return std::nullopt;
    }
    return InstallContext{bundle, updates, signed_bundle->version};
}

Result<fs::path> create_staging_folder(const fs::path& updates) {
    std::error_code ec;
    fs::create_directories(updates, ec);
    if (ec) return fail(kCouldNotPrepare);
    ::chmod(updates.c_str(), 0700);
    std::array<std::uint8_t, 12> random{};
    if (::getentropy(random.data(), random.size()) != 0) return fail(kCouldNotPrepare);
    const fs::path staging = updates / hex_lower(random.data(), random.size());
    // mkdir fails if the name already exists, so an earlier folder is never reused.
    if (::mkdir(staging.c_str(), 0700) != 0) return fail(kCouldNotPrepare);
    return staging;
}

}  // namespace mireva
