#pragma once
// Whether this copy of the application lies where an open-at-login item makes sense: an installed place
// that stays, not a download, a mounted image, a temporary folder or a build tree.

#include <filesystem>
#include <string>
#include <vector>

namespace mireva::native {

struct InstallPolicy {
    std::vector<std::filesystem::path> roots;           // the target must lie strictly inside one of them
    std::vector<std::filesystem::path> excluded_roots;  // ... and not at or inside any of these
    std::vector<std::string> excluded_components;       // no path component equal to one of these
    std::vector<std::string> excluded_component_prefixes;
    std::vector<std::string> build_markers;  // a folder above the target holding one of these is a build tree
    bool require_directory = false;          // otherwise a regular file
    std::string required_extension;          // lower-case, without the dot; empty for any
};

// The target's links are resolved before any rule is applied.
bool is_installed_location(const std::filesystem::path& target, const InstallPolicy& policy);

// An executable under /usr, /opt or ~/.local, not in a temporary or removable place, an AppImage mount or a
// build folder. system_root is "/" except in tests.
InstallPolicy linux_install_policy(const std::filesystem::path& system_root, const std::filesystem::path& home);

// An application bundle ("*.app" folder) in /Applications or ~/Applications, not on another volume and not
// a translocated copy: the rule the hosted service's other clients apply, kept to compare against.
InstallPolicy bundle_install_policy(const std::filesystem::path& system_root, const std::filesystem::path& home);

}  // namespace mireva::native
