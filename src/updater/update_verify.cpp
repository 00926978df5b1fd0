#include "updater/update_verify.hpp"

#include <sys/stat.h>

#include "updater/update_manifest.hpp"

namespace mireva {

namespace fs = std::filesystem;

namespace {

// True when `inner` is `outer` or below it, compared by whole components (so "app-evil" is not
// inside "app").
bool within(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

}  // namespace

Result<void> check_bundle_layout(const fs::path& folder) {
    // The root itself is examined without following a link: a link to a tree elsewhere is not this tree.
    struct stat top {};
    if (::lstat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return fail(kArchiveLayout);
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return fail(kArchiveLayout);
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // it.depth() is the depth of the folder holding the entry (the root's own entries are at 0): every
        // folder above 64 levels down may hold entries, one 64 levels down may not.
        if (++count > 50'000 || it.depth() >= 64) return fail(kArchiveLayout);
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) return fail(kArchiveLayout);
        if (S_ISDIR(st.st_mode)) continue;
        if (S_ISREG(st.st_mode)) {
            if (st.st_nlink != 1) return fail(kArchiveLayout);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) return fail(kArchiveLayout);
        auto target = fs::read_symlink(it->path(), ec);
        if (ec || !safe_archive_path(it.depth(), target.string())) return fail(kArchiveLayout);
        // The link must lead to something that exists, and every link on the way must stay inside too.
        const fs::path resolved = fs::canonical(it->path(), ec);
        if (ec || !within(root, resolved)) return fail(kArchiveLayout);
    }
    if (ec) return fail(kArchiveLayout);
    struct stat exe {};
    struct stat info {};
    if (::lstat((root / "bin" / "mireva-desktop").c_str(), &exe) != 0 || !S_ISREG(exe.st_mode) ||
        ::lstat((root / "app.json").c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail(kArchiveLayout);
    }
    return success();
}

Result<SignedBundle> verify_code_signature(const fs::path& folder, const std::vector<std::string>& trusted_keys) {
    SignatureCheck check = check_code_signature(folder, trusted_keys);
    if (!check.ok) {
        return fail("The update is not signed and notarized by Mireva (code " +
                    std::to_string(static_cast<int>(check.code)) + ").");
    }
    if (check.bundle.identifier != kAppIdentifier) return fail(kNotOurRelease);
    return check.bundle;
}

Result<SignedBundle> verify_update_bundle(const fs::path& folder, std::string_view expected_version,
                                          std::string_view current_version,
                                          const std::vector<std::string>& trusted_keys) {
    auto signed_bundle = verify_code_signature(folder, trusted_keys);
    if (!signed_bundle) return signed_bundle;
    if (signed_bundle->version != expected_version || !is_newer_version(signed_bundle->version, current_version)) {
        return fail(kNotNewerRelease);
    }
    return signed_bundle;
}

Result<fs::path> extract_update_archive(const fs::path& archive, const fs::path& unpacked_dir,
                                        std::string_view bundle_name, std::string_view expected_version,
                                        std::string_view current_version, const std::vector<std::string>& trusted_keys,
                                        const ExtractLimits& limits) {
    auto staged = unpack_update_archive(archive, unpacked_dir, bundle_name, limits);
    if (!staged) return staged;
    if (auto layout = check_bundle_layout(*staged); !layout) return layout.failure();
    std::error_code ignored;
    fs::remove(archive, ignored);
    if (auto verified = verify_update_bundle(*staged, expected_version, current_version, trusted_keys); !verified) {
        return verified.failure();
    }
    return staged;
}

}  // namespace mireva
