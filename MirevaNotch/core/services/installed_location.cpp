/*
 * Decides whether a file or folder sits in a lasting install location. It resolves the target's
 * links, splits the result into path components, and then applies the policy's checks in turn:
 * file kind and extension, excluded roots, excluded component names and prefixes, build markers in
 * any folder above, and finally containment in one of the roots. The two factory functions fill an
 * InstallPolicy for a Linux executable and for an application bundle. Both canonicalize home so
 * that it matches the canonicalized target.
 */
#include "services/installed_location.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace mireva::native {
namespace fs = std::filesystem;
namespace {

// Comparing whole components means /usr2/bin never counts as inside /usr; empty components from a
// trailing slash are dropped.
std::vector<fs::path> components_of(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const fs::path& part : path.lexically_normal()) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// true when path's components start with all of folder's; strict also wants at least one more.
bool lies_in(const std::vector<fs::path>& path, const fs::path& folder, bool strict) {
    const std::vector<fs::path> prefix = components_of(folder);
    // For example, /opt/x/bin splits into /, opt, x and bin, and lies strictly in /opt (/, opt).
    // /opt itself lies in /opt only non-strictly.
    if (path.size() < prefix.size() || (strict && path.size() == prefix.size())) return false;
    return std::equal(prefix.begin(), prefix.end(), path.begin());
}

fs::path resolved_home(const fs::path& home) {
    std::error_code ec;
    fs::path resolved = fs::canonical(home, ec);
    // A home that cannot be resolved, such as a missing one, is normalized lexically instead of
    // failing.
    return ec ? home.lexically_normal() : resolved;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

bool is_installed_location(const fs::path& target, const InstallPolicy& policy) {
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (ec) return false;
    if (policy.require_directory ? !fs::is_directory(status) : !fs::is_regular_file(status)) return false;
    const fs::path resolved = fs::canonical(target, ec);
    if (ec) return false;
    // The extension is compared lower-cased, so Foo.APP passes a required "app" extension.
    if (!policy.required_extension.empty() && lower(resolved.extension().string()) != "." + policy.required_extension) {
        return false;
    }
    const std::vector<fs::path> parts = components_of(resolved);
    for (const fs::path& excluded : policy.excluded_roots) {
        if (lies_in(parts, excluded, false)) return false;
    }
    for (const fs::path& part : parts) {
        const std::string name = part.string();
        for (const std::string& excluded : policy.excluded_components) {
            if (name == excluded) return false;
        }
        for (const std::string& prefix : policy.excluded_component_prefixes) {
            if (name.rfind(prefix, 0) == 0) return false;
        }
    }
    // Walks from the target's folder up to the root, and a marker file in any of these folders
    // rejects the target. The walk is skipped when the policy has no markers.
    for (fs::path folder = resolved.parent_path(); !policy.build_markers.empty(); folder = folder.parent_path()) {
        for (const std::string& marker : policy.build_markers) {
            if (fs::exists(folder / marker, ec)) return false;
        }
        if (folder == folder.root_path() || folder.empty()) break;
    }
    return std::any_of(policy.roots.begin(), policy.roots.end(),
                       [&](const fs::path& root) { return lies_in(parts, root, true); });
}

InstallPolicy linux_install_policy(const fs::path& system_root, const fs::path& home) {
    InstallPolicy policy;
    policy.roots = {system_root / "usr", system_root / "opt", resolved_home(home) / ".local"};
    for (const char* place : {"tmp", "var/tmp", "media", "mnt", "run/media"}) {
        policy.excluded_roots.push_back(system_root / place);
    }
    policy.excluded_component_prefixes = {".mount_"};
    policy.build_markers = {"CMakeCache.txt"};
    return policy;
}

InstallPolicy bundle_install_policy(const fs::path& system_root, const fs::path& home) {
    InstallPolicy policy;
    policy.roots = {system_root / "Applications", resolved_home(home) / "Applications"};
    policy.excluded_roots = {system_root / "Volumes"};
    policy.excluded_components = {"AppTranslocation"};
    policy.require_directory = true;
    policy.required_extension = "app";
    return policy;
}

}  // namespace mireva::native
