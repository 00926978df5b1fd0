/*
 * Turns the command list, the host's permission manifests and the capability files into allow and
 * deny maps keyed by command key. command_permissions and read_host_permissions each make one
 * allow and one deny Permission per command. build_pack joins both lists and passes them, with the
 * capabilities, to resolve_access_list, which looks up each named permission by identifier. Every
 * failure carries the config file's where text, and the first bad entry stops the build.
 */
#include <algorithm>
#include <set>

#include "asset_pack.hpp"
#include "config_reader.hpp"

namespace mireva::asset_pack {

namespace {

// Only lower-case letters, digits and inner underscores pass: "about_info" and "2fa" pass, while
// "_x", "x_", "About" and "" fail.
bool is_command_name(std::string_view name) {
    return !name.empty() && name.front() != '_' && name.back() != '_' &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Gives the hyphenated permission spelling, so "about_info" becomes "about-info"; the command key
// itself keeps its underscores.
std::string permission_form(std::string_view command) {
    std::string form(command);
    std::replace(form.begin(), form.end(), '_', '-');
    return form;
}

}  // namespace

// Two entries per command, allow first and then deny: for "about_info" the identifiers are
// "allow-about-info" and "deny-about-info", both keyed "about_info".
std::vector<Permission> command_permissions(const std::vector<std::string>& commands) {
    std::vector<Permission> out;
    for (const auto& command : commands) {
        out.push_back({"allow-" + permission_form(command), command, true});
        out.push_back({"deny-" + permission_form(command), command, false});
    }
    return out;
}

Result<std::vector<std::string>> read_command_list(const fs::path& commands_json) {
    auto root = ConfigObject::load(commands_json);
    if (!root) return root.failure();
    if (auto known = root->only_keys({"description", "commands"}); !known) return known.failure();
    auto commands = root->texts("commands");
    if (!commands) return commands.failure();
    std::set<std::string> seen;
    for (const auto& command : *commands) {
        if (!is_command_name(command))
            return fail(root->where() + ": \"" + command + "\" is not a command name (snake_case)");
        // The set holds every name seen so far, so the second occurrence of a name is the one
        // reported.
        if (!seen.insert(command).second) return fail(root->where() + ": \"" + command + "\" is listed twice");
    }
    return commands;
}

Result<std::vector<Permission>> read_host_permissions(const fs::path& host_permissions_json) {
    auto root = ConfigObject::load(host_permissions_json);
    if (!root) return root.failure();
    if (auto known = root->only_keys({"description", "manifests"}); !known) return known.failure();
    auto manifests = root->object("manifests");
    if (!manifests) return manifests.failure();
    std::vector<Permission> out;
    // The manifest name prefixes the identifier and the plugin builds the key. Manifest
    // "core:event" with plugin "event" and command "listen" gives "core:event:allow-listen", keyed
    // "plugin:event|listen".
    for (const auto& name : manifests->keys()) {
        auto manifest = manifests->object(name);
        if (!manifest) return manifest.failure();
        if (auto known = manifest->only_keys({"plugin", "commands"}); !known) return known.failure();
        auto plugin = manifest->text("plugin");
        if (!plugin) return plugin.failure();
        auto commands = manifest->texts("commands");
        if (!commands) return commands.failure();
        for (const auto& command : *commands) {
            if (!is_command_name(command))
                return fail(manifest->where() + ": \"" + command + "\" is not a command name (snake_case)");
            const std::string key = "plugin:" + *plugin + "|" + command;
            out.push_back({name + ":allow-" + permission_form(command), key, true});
            out.push_back({name + ":deny-" + permission_form(command), key, false});
        }
    }
    return out;
}

Result<std::vector<Capability>> read_capabilities(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> files;
    // Only the folder's direct entries ending in ".json" count; subfolders are not searched. The
    // error_code overloads turn an unreadable folder into a failure instead of an exception.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".json") files.push_back(it->path());
    if (error) return fail(folder.string() + ": cannot be read: " + error.message());
    // Directory order is unspecified, so sorting fixes the capability order, and with it the first
    // failure reported, across runs.
    std::sort(files.begin(), files.end());

    std::vector<Capability> out;
    for (const auto& file : files) {
        auto root = ConfigObject::load(file);
        if (!root) return root.failure();
        // Pages are admitted only from the application's own origins; a remote URL pattern has no place
        // in a capability, so "remote" is not a known key.
        if (auto known = root->only_keys({"identifier", "description", "windows", "local", "permissions"}); !known)
            return known.failure();
        auto identifier = root->text("identifier");
        if (!identifier) return identifier.failure();
        auto windows = root->texts("windows");
        if (!windows) return windows.failure();
        auto local = root->flag("local");
        if (!local) return local.failure();
        // "local" must be present and true; false is rejected here rather than read as remote.
        if (!*local) return fail(root->where() + ": \"local\" must be true: capabilities admit local pages only");
        auto permissions = root->texts("permissions");
        if (!permissions) return permissions.failure();
        // An empty permissions list is accepted, but a capability must apply to at least one
        // window.
        if (windows->empty()) return fail(root->where() + ": \"windows\" must name at least one window");
        out.push_back({std::move(*identifier), std::move(*windows), std::move(*permissions)});
    }
    return out;
}

Result<AccessList> resolve_access_list(const std::vector<Capability>& capabilities,
                                       const std::vector<std::string>& enabled,
                                       const std::vector<Permission>& permissions) {
    // Keeps pointers into the caller's vectors, which stay alive for the whole call since they are
    // const reference parameters.
    std::map<std::string, const Capability*> by_identifier;
    for (const auto& capability : capabilities)
        if (!by_identifier.emplace(capability.identifier, &capability).second)
            return fail("the capability \"" + capability.identifier + "\" is defined twice");
    std::map<std::string, const Permission*> permission_by_identifier;
    // emplace keeps the first permission for a repeated identifier and ignores later ones.
    for (const auto& permission : permissions) permission_by_identifier.emplace(permission.identifier, &permission);

    // std::set gives the ascending order of identifiers in which capabilities are applied.
    const std::set<std::string> enabled_set(enabled.begin(), enabled.end());
    AccessList list;
    for (const auto& identifier : enabled_set) {
        const auto capability = by_identifier.find(identifier);
        if (capability == by_identifier.end())
            return fail("the enabled capability \"" + identifier + "\" has no capability file");
        std::set<std::string> named;
        for (const auto& permission_id : capability->second->permissions) {
            if (!named.insert(permission_id).second)
                return fail("the capability \"" + identifier + "\" names the permission \"" + permission_id +
                            "\" twice");
            const auto permission = permission_by_identifier.find(permission_id);
            if (permission == permission_by_identifier.end())
                return fail("the capability \"" + identifier + "\" names the permission \"" + permission_id +
                            "\", which does not exist (see config/commands.json and config/host-permissions.json)");
            // The allow flag picks the map, so one key can gather entries in both maps from
            // different capabilities. For example, capability "main" naming "allow-about-info"
            // with windows ["main"] appends {"main", ["main"]} to allowed["about_info"].
            auto& map = permission->second->allow ? list.allowed : list.denied;
            map[permission->second->key].push_back({identifier, capability->second->windows});
        }
    }
    return list;
}

}  // namespace mireva::asset_pack
