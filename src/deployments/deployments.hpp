#pragma once
// The saved server deployments: the built-in one first, then the ones the user added, each with a cache of
// the workspaces last seen there, and which one is selected. They survive restarts in deployments.json.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/result.hpp"
#include "kernel/url.hpp"

namespace mireva {

struct App;
class CredentialStore;

inline constexpr std::size_t kMaxDeployments = 20;
inline constexpr std::size_t kMaxCachedWorkspaces = 500;
inline constexpr std::size_t kMaxDeploymentNameChars = 64;
inline constexpr std::size_t kMaxWorkspaceNameChars = 120;
inline constexpr std::string_view kBuiltInDeploymentName = "Mireva";
inline constexpr std::string_view kDeploymentsSaveFailedText = "Could not save the deployment list.";
inline constexpr std::string_view kDeploymentChangedEvent = "desktop-deployment-changed";
inline constexpr std::string_view kDeploymentsUpdatedEvent = "desktop-deployments-updated";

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
    // Where a deployment keeps its saved account: its own entry of the system credential store. Only tests
    // replace it, before any change runs.
    std::function<std::shared_ptr<CredentialStore>(const Url&)> credential_store_for;

    // True when start-up found a file it could not read or understand. The file is left exactly as it was
    // until the first save, which first moves it aside to `unreadable_copy_path`, and the user is told once.
    bool file_unreadable = false;
    // Under the mutex: the first save has moved the unreadable file aside.
    bool unreadable_file_kept = false;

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

// The file's text: pretty-printed with two spaces, keys in their fixed order, no final line break.
std::string serialize_deployments_file(const std::vector<DeploymentEntry>& list, const Url& selected);

// Where the first save keeps a file that start-up could not read: "deployments.json.unreadable" beside it, or,
// when an earlier run kept one there, the first free of "deployments.json.unreadable.1" up to
// ".unreadable.<kMaxUnreadableCopies>" (`number` 1 and on). A kept file is never replaced.
inline constexpr unsigned kMaxUnreadableCopies = 999;
std::filesystem::path unreadable_copy_path(const std::filesystem::path& file_path, unsigned number = 0);

// Writes the list and the selection (the caller holds the mutex, so the file shows one moment). Without a
// file path nothing is written. The first save after start-up found the file unreadable moves that file aside
// first (and logs where), so the user's list is never lost to the rewrite. Fails with "Could not save the
// deployment list.", also when the unreadable file could not be moved aside (every kept name taken, or the move
// refused).
Result<void> save_deployments_file(Deployments& deployments);

// A copy of the entry whose key (short_sha256_hex of its URL text) is exactly `key`.
std::optional<DeploymentEntry> find_deployment(Deployments& deployments, std::string_view key);

// Replaces the workspace cache of the deployment with this URL text and saves when it changed; a failed
// save is ignored (the cache is only a convenience).
void update_cached_workspaces(Deployments& deployments, std::string_view url_text,
                              const std::vector<std::pair<std::string, std::string>>& pairs);

// Tells the main page to ask for the deployment list again. A failure to send is ignored.
void emit_deployments_updated(App& app);

}  // namespace mireva
