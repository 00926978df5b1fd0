#pragma once
// The build step that turns config/ and the web build output into generated C++: the application
// settings record, the resolved access list, the Brotli-compressed asset table with the script hashes
// of the content security policy, and the default window icon. Everything here runs at build time; a
// failure stops the build with its text.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/result.hpp"

namespace mireva::asset_pack {

namespace fs = std::filesystem;

// ---- application settings (config/app.json) ----

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
};

// Exactly major.minor.patch: decimal numbers without leading zeros, nothing before or after.
std::optional<Version> parse_version(std::string_view text);

struct AppSettings {
    std::string product_name;
    std::string version_text;
    Version version;
    std::string identifier;
    std::string dev_url;
    std::string frontend_dist;  // relative to the folder of app.json
    std::string content_security_policy;
    std::vector<std::string> enabled_capabilities;
    std::vector<std::string> icons;  // relative to the folder of app.json
    std::vector<std::string> deep_link_schemes;
    std::string package_name;
    std::string authors;
    std::string description;
};

Result<AppSettings> read_app_settings(const fs::path& app_json);

// ---- permissions and capabilities ----

// One permission of a manifest: it allows or denies exactly one command key.
struct Permission {
    std::string identifier;  // "allow-about-info", or "core:event:allow-listen" for a host manifest
    std::string key;         // "about_info", "plugin:event|listen"
    bool allow = true;
};

// The application's manifest: "allow-" and "deny-" per command name, '_' written as '-'.
std::vector<Permission> command_permissions(const std::vector<std::string>& commands);

// config/commands.json: the page command names, each snake_case and given once.
Result<std::vector<std::string>> read_command_list(const fs::path& commands_json);

// config/host-permissions.json: the host's own manifests, identified as "<manifest>:<permission>".
Result<std::vector<Permission>> read_host_permissions(const fs::path& host_permissions_json);

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;  // window label patterns, '*' = any run of characters
    std::vector<std::string> permissions;
};

// Every *.json file of the folder.
Result<std::vector<Capability>> read_capabilities(const fs::path& folder);

struct AccessEntry {
    std::string capability;
    std::vector<std::string> windows;
};

struct AccessList {
    std::map<std::string, std::vector<AccessEntry>> allowed;
    std::map<std::string, std::vector<AccessEntry>> denied;
};

// Resolves the enabled capabilities, in ascending order of identifier, against the permissions. Every
// permission a capability names must exist, and every enabled capability must be defined.
Result<AccessList> resolve_access_list(const std::vector<Capability>& capabilities,
                                       const std::vector<std::string>& enabled,
                                       const std::vector<Permission>& permissions);

// ---- the web build output ----

struct PackedAsset {
    std::string path;        // "/" + the path inside the folder, '/' as separator
    std::string compressed;  // one Brotli stream, 22-bit window
};

struct PackedWeb {
    std::vector<PackedAsset> assets;  // sorted by path
    // One "'sha256-<Base64>'" per .js file, in the order of `assets`.
    std::vector<std::string> script_hashes;
    // Per .html file, the hashes of its inline scripts (an empty list when it has none).
    std::map<std::string, std::vector<std::string>> inline_script_hashes;
};

Result<PackedWeb> pack_web_dist(const fs::path& dist);

std::string brotli_compress(std::string_view bytes, bool text);
// "'sha256-" + standard Base64 (with padding) of the SHA-256 of the bytes + "'".
std::string script_hash_source(std::string_view bytes);
// The contents of the page's script elements that have content and no src attribute, in document order.
std::vector<std::string> inline_script_contents(std::string_view html);

// ---- the whole step ----

struct Pack {
    AppSettings settings;
    AccessList access;
    PackedWeb web;
    std::string window_icon_png;  // the first PNG of the icon list, checked to be 32 x 32
};

// web_dist overrides the settings' frontend_dist when given.
Result<Pack> build_pack(const fs::path& config_dir, const std::optional<fs::path>& web_dist);

// The names of the files that write_generated produces in its folder.
inline constexpr std::string_view kBlobFile = "embedded_assets.bin";
inline constexpr std::string_view kAssetTableFile = "embedded_assets_table.cpp";
inline constexpr std::string_view kAppConfigFile = "app_config_data.cpp";
inline constexpr std::string_view kAccessListFile = "access_list_data.cpp";

Result<void> write_generated(const Pack& pack, const fs::path& out_dir);
// Removes whatever write_generated left in the folder, so a failed step never leaves stale output behind.
void remove_generated(const fs::path& out_dir);

}  // namespace mireva::asset_pack
