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
#include "runtime/async_mutex.hpp"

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
    // How a save's text reaches the disk (empty: replaced whole and flushed, `replace_file`). Only tests set it,
    // before any change runs, to make a save slow or fail.
    std::function<bool(const std::filesystem::path& file, std::string_view text)> write_file;

    // True when start-up found a file it could not read or understand. The file is left exactly as it was
    // until the first save, which first moves it aside to `unreadable_copy_path`, and the user is told once.
    bool file_unreadable = false;

    // Writers of the file take turns, each from the copy of the list it writes to the file's rename, so the last
    // copy taken is the one the disk keeps. Only tasks wait for it (a write waits for the disk), never the main
    // thread. It also guards `unreadable_file_kept`.
    rt::AsyncMutex file_turn;
    // The first save has moved the unreadable file aside.
    bool unreadable_file_kept = false;

    // Guards list and selected, and is held only to read or change them: never across the disk, since the main
    // thread takes it to answer the page and to build the menu.
    std::mutex mutex;
    std::vector<DeploymentEntry> list;
    // The selection the file holds: the deployment the account service is on, or is being moved to by a change
    // whose save has succeeded. What the page and the menu are shown as selected is the account service's own
    // deployment (`current_api_base_url`), so nobody sees a deployment selected that the account has not moved to.
    Url selected;
};

// Start-up loading: the built-in entry first, then the file's entries as far as they are valid. A missing,
// unreadable or malformed file counts as empty; nothing is reported and the file is never written here.
std::unique_ptr<Deployments> load_deployments(const Url& built_in_url, std::optional<std::filesystem::path> file_path);

// Names cleaned to 120 characters, invalid ids and empty names dropped, the first of a repeated id kept,
// at most 500 kept.
std::vector<CachedWorkspace> normalize_cached_workspaces(const std::vector<std::pair<std::string, std::string>>& pairs);

// {key, name, host, url, builtIn, selected} for every entry, in list order; `selected` is the entry whose URL text
// is `selected_url_text` (the account service's deployment).
nlohmann::ordered_json deployment_summaries(Deployments& deployments, std::string_view selected_url_text);

// The file's text: pretty-printed with two spaces, keys in their fixed order, no final line break.
std::string serialize_deployments_file(const std::vector<DeploymentEntry>& list, const Url& selected);

// Where the first save keeps a file that start-up could not read: "deployments.json.unreadable" beside it, or,
// when an earlier run kept one there, the first free of "deployments.json.unreadable.1" up to
// ".unreadable.<kMaxUnreadableCopies>" (`number` 1 and on). A kept file is never replaced.
inline constexpr unsigned kMaxUnreadableCopies = 999;
std::filesystem::path unreadable_copy_path(const std::filesystem::path& file_path, unsigned number = 0);

// Writes a text of the file (`serialize_deployments_file`), waiting for the disk: never on the main thread, and
// the caller holds `file_turn`, not the mutex. Without a file path nothing is written. The first save after
// start-up found the file unreadable moves that file aside first (and logs where), so the user's list is never
// lost to the rewrite. Fails with "Could not save the deployment list.", also when the unreadable file could not
// be moved aside (every kept name taken, or the move refused).
Result<void> write_deployments_file(Deployments& deployments, std::string_view text);

// Tasks write it through deployments/deployments_writer.hpp.

// A copy of the entry whose key (short_sha256_hex of its URL text) is exactly `key`.
std::optional<DeploymentEntry> find_deployment(Deployments& deployments, std::string_view key);

// Replaces the workspace cache of the deployment with this URL text. True when that changed the list, which is
// then for the caller to save; a failed save is ignored (the cache is only a convenience).
bool update_cached_workspaces(Deployments& deployments, std::string_view url_text,
                              const std::vector<std::pair<std::string, std::string>>& pairs);

// Tells the main page to ask for the deployment list again. A failure to send is ignored.
void emit_deployments_updated(App& app);

}  // namespace mireva
