#pragma once
// The saved server deployments: the built-in one first, then the ones the user added, each with a cache of
// the workspaces last seen there, and which one is selected. They survive restarts in deployments.json.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/url.hpp"

namespace mireva {

inline constexpr std::size_t kMaxDeployments = 20;
inline constexpr std::size_t kMaxCachedWorkspaces = 500;
inline constexpr std::size_t kMaxDeploymentNameChars = 64;
inline constexpr std::size_t kMaxWorkspaceNameChars = 120;
inline constexpr std::string_view kBuiltInDeploymentName = "Mireva";

struct CachedWorkspace {
    std::string id;
    std::string name;
    friend bool operator==(const CachedWorkspace&, const CachedWorkspace&) = default;
};

struct DeploymentEntry {
    Url url;
    std::string name;
    std::vector<CachedWorkspace> workspaces;
};

struct Deployments {
    Deployments(Url built_in, std::optional<std::filesystem::path> file)
        : built_in_url(std::move(built_in)), file_path(std::move(file)), selected(built_in_url) {}

    const Url built_in_url;
    const std::optional<std::filesystem::path> file_path;
    const bool development = false;  // HTTP loopback origins are never accepted for new deployments

    std::mutex mutex;  // guards list and selected
    std::vector<DeploymentEntry> list;
    Url selected;
};

// Start-up loading: the built-in entry first, then the file's entries as far as they are valid. A missing,
// unreadable or malformed file counts as empty; nothing is reported and the file is never written here.
std::unique_ptr<Deployments> load_deployments(const Url& built_in_url, std::optional<std::filesystem::path> file_path);

// Names cleaned to 120 characters, invalid ids and empty names dropped, the first of a repeated id kept,
// at most 500 kept.
std::vector<CachedWorkspace> normalize_cached_workspaces(const std::vector<std::pair<std::string, std::string>>& pairs);

// {key, name, host, url, builtIn, selected} for every entry, in list order.
nlohmann::ordered_json deployment_summaries(Deployments& deployments);

}  // namespace mireva
