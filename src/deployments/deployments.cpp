#include "deployments/deployments.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "deployments/deployment_url.hpp"
#include "kernel/json.hpp"
#include "kernel/text.hpp"

namespace mireva {
namespace {

struct SavedDeployment {
    std::string url;
    std::string name;
    std::vector<std::pair<std::string, std::string>> workspaces;
};

struct SavedFile {
    std::optional<std::string> selected;
    std::vector<SavedDeployment> deployments;
};

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

// Required string member; nullopt when missing or of another type.
std::optional<std::string> string_member(const json::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The whole file is unreadable when a record breaks the format anywhere (a missing required key, a value
// of the wrong type); individual entries are judged later, one by one.
std::optional<SavedFile> parse_saved_file(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Json& root = *parsed;
    SavedFile file;
    if (auto it = root.find("selected"); it != root.end()) {
        if (it->is_string()) file.selected = it->get<std::string>();
        else if (!it->is_null()) return std::nullopt;
    }
    if (auto it = root.find("deployments"); it != root.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& entry : *it) {
            if (!entry.is_object()) return std::nullopt;
            SavedDeployment saved;
            auto url = string_member(entry, "url");
            auto name = string_member(entry, "name");
            if (!url || !name) return std::nullopt;
            saved.url = std::move(*url);
            saved.name = std::move(*name);
            if (auto ws = entry.find("workspaces"); ws != entry.end()) {
                if (!ws->is_array()) return std::nullopt;
                for (const auto& workspace : *ws) {
                    if (!workspace.is_object()) return std::nullopt;
                    auto id = string_member(workspace, "id");
                    auto workspace_name = string_member(workspace, "name");
                    if (!id || !workspace_name) return std::nullopt;
                    saved.workspaces.emplace_back(std::move(*id), std::move(*workspace_name));
                }
            }
            file.deployments.push_back(std::move(saved));
        }
    }
    return file;
}

}  // namespace

std::vector<CachedWorkspace> normalize_cached_workspaces(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<CachedWorkspace> out;
    for (const auto& [id, name] : pairs) {
        if (out.size() == kMaxCachedWorkspaces) break;
        auto cleaned = clean_text(name, kMaxWorkspaceNameChars);
        if (!cleaned) continue;
        if (!is_uuid_text(id)) continue;
        bool seen = false;
        for (const auto& kept : out) {
            if (kept.id == id) {
                seen = true;
                break;
            }
        }
        if (seen) continue;
        out.push_back(CachedWorkspace{id, std::move(*cleaned)});
    }
    return out;
}

std::unique_ptr<Deployments> load_deployments(const Url& built_in_url, std::optional<std::filesystem::path> file_path) {
    auto deployments = std::make_unique<Deployments>(built_in_url, file_path);
    deployments->list.push_back(DeploymentEntry{built_in_url, std::string(kBuiltInDeploymentName), {}});

    std::optional<SavedFile> file;
    if (file_path) {
        if (auto text = read_whole_file(*file_path)) file = parse_saved_file(*text);
    }
    if (!file) return deployments;

    auto& list = deployments->list;
    for (const auto& saved : file->deployments) {
        auto url = validate_api_base_url(saved.url, false);
        if (!url) continue;
        auto workspaces = normalize_cached_workspaces(saved.workspaces);
        if (url->href() == built_in_url.href()) {
            list.front().workspaces = std::move(workspaces);
            continue;
        }
        if (list.size() >= kMaxDeployments) continue;
        bool duplicate = false;
        for (const auto& entry : list) {
            if (entry.url.href() == url->href()) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) continue;
        auto name = clean_text(saved.name, kMaxDeploymentNameChars);
        if (!name) continue;
        list.push_back(DeploymentEntry{std::move(*url), std::move(*name), std::move(workspaces)});
    }

    if (file->selected) {
        if (auto selected = validate_api_base_url(*file->selected, false)) {
            for (const auto& entry : list) {
                if (entry.url.href() == selected->href()) {
                    deployments->selected = entry.url;
                    break;
                }
            }
        }
    }
    return deployments;
}

nlohmann::ordered_json deployment_summaries(Deployments& deployments) {
    std::lock_guard lock(deployments.mutex);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& entry : deployments.list) {
        nlohmann::ordered_json summary;
        summary["key"] = short_sha256_hex(entry.url.href());
        summary["name"] = entry.name;
        summary["host"] = url_authority_text(entry.url);
        summary["url"] = entry.url.href();
        summary["builtIn"] = entry.url.href() == deployments.built_in_url.href();
        summary["selected"] = entry.url.href() == deployments.selected.href();
        out.push_back(std::move(summary));
    }
    return out;
}

}  // namespace mireva
