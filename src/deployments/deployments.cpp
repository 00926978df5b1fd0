/*
 * Keeps the deployment list across restarts. load_deployments puts the built-in entry first,
 * parses the file strictly, and then admits saved entries one by one after validation, capping and
 * de-duplication. serialize_deployments_file produces the text, and write_deployments_file stores
 * it, first moving aside a file that start-up could not read. The page-facing helpers hold the
 * mutex only while touching the list, and disk work runs without it. Entries are identified
 * throughout by their URL's href text, and the short SHA-256 of that text is the key the page
 * sends back.
 */
#include "deployments/deployments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "deployments/deployment_url.hpp"
#include "handle/app.hpp"
#include "kernel/json.hpp"
#include "kernel/json_fields.hpp"
#include "kernel/text.hpp"
#include "platform/log_bridge.hpp"
#include "platform/replace_file.hpp"

namespace mireva {
namespace {

// An entry as read from the file, not yet validated or cleaned.
struct SavedDeployment {
    std::string url;
    std::string name;
    std::vector<std::pair<std::string, std::string>> workspaces;
};

// The whole file as read. It is validated entry by entry in load_deployments.
struct SavedFile {
    std::optional<std::string> selected;
    std::vector<SavedDeployment> deployments;
};

// None when the file cannot be opened or read; `missing` tells a file that is not there at all.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, bool& missing) {
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as missing. Other open failures, such as permissions, leave the file
        // counted as unreadable.
        missing = errno == ENOENT;
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried, not treated as failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// One deployment of the file; none when it breaks the format.
std::optional<SavedDeployment> read_saved_deployment(const json::Json& entry) {
    SavedDeployment saved;
    json::FieldReader in(entry, json::UnknownKeys::ignore);
    in.text("url", saved.url);
    in.text("name", saved.name);
    // May be left out, but never null.
    const json::Json* workspaces = in.has("workspaces") ? in.array("workspaces") : nullptr;
    // Checked once, after every field has been read, so any missing or mistyped field fails the
    // entry.
    if (!in.ok()) return std::nullopt;
    if (!workspaces) return saved;
    for (const auto& workspace : *workspaces) {
        std::string id;
        std::string name;
        json::FieldReader pair(workspace, json::UnknownKeys::ignore);
        pair.text("id", id);
        pair.text("name", name);
        // One malformed workspace fails its deployment, and through parse_saved_file it fails the
        // whole file.
        if (!pair.ok()) return std::nullopt;
        saved.workspaces.emplace_back(std::move(id), std::move(name));
    }
    return saved;
}

// The whole file is unreadable when a record breaks the format anywhere (a missing required key, a value
// of the wrong type); individual entries are judged later, one by one.
std::optional<SavedFile> parse_saved_file(std::string_view text) {
    auto parsed = json::parse_strict(text, {std::numeric_limits<std::size_t>::max(), 64});
    // A top-level value other than an object makes the file unreadable.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    SavedFile file;
    json::FieldReader in(*parsed, json::UnknownKeys::ignore);
    in.optional_text("selected", file.selected);
    // May be left out, but never null.
    const json::Json* deployments = in.has("deployments") ? in.array("deployments") : nullptr;
    if (!in.ok()) return std::nullopt;
    if (!deployments) return file;
    for (const auto& entry : *deployments) {
        auto saved = read_saved_deployment(entry);
        if (!saved) return std::nullopt;
        file.deployments.push_back(std::move(*saved));
    }
    return file;
}

}  // namespace

// Checks run in a fixed order: the cap, the name, the id, then duplicates. The cap counts kept
// entries, not inputs. For [(A,"x"),(A,"y")], only (A,"x") is kept.
std::vector<CachedWorkspace> normalize_cached_workspaces(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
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
    // The built-in entry is always at the front, whatever the file holds.
    deployments->list.push_back(DeploymentEntry{built_in_url, std::string(kBuiltInDeploymentName), {}});

    std::optional<SavedFile> file;
    if (file_path) {
        bool missing = false;
        if (auto text = read_whole_file(*file_path, missing)) file = parse_saved_file(*text);
        // Set only when a path was given and the file exists but could not be read or parsed. A
        // missing file is not unreadable.
        deployments->file_unreadable = !missing && !file;
    }
    if (!file) return deployments;

    auto& list = deployments->list;
    for (const auto& saved : file->deployments) {
        // Saved URLs must be exact https origins here. HTTP loopback is never accepted from the
        // file.
        auto url = validate_api_base_url(saved.url, false);
        if (!url) continue;
        auto workspaces = normalize_cached_workspaces(saved.workspaces);
        // A saved copy of the built-in deployment contributes only its workspaces, and its saved
        // name is ignored. If several copies appear, the last one wins.
        if (url->href() == built_in_url.href()) {
            list.front().workspaces = std::move(workspaces);
            continue;
        }
        // The cap of 20 counts the built-in entry. Extra entries are skipped, but a built-in copy
        // after them is still merged, since that check comes first.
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
        // A name that cleans to nothing drops the whole entry.
        if (!name) continue;
        list.push_back(DeploymentEntry{std::move(*url), std::move(*name), std::move(workspaces)});
    }

    // The selection is taken only when it names a listed entry. Otherwise it stays the built-in
    // URL set by the constructor.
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

nlohmann::ordered_json deployment_summaries(Deployments& deployments, std::string_view selected_url_text) {
    std::lock_guard lock(deployments.mutex);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& entry : deployments.list) {
        nlohmann::ordered_json summary;
        // The same hash find_deployment matches against, so keys stay stable for as long as the
        // URL text does.
        summary["key"] = short_sha256_hex(entry.url.href());
        summary["name"] = entry.name;
        summary["host"] = url_authority_text(entry.url);
        summary["url"] = entry.url.href();
        summary["builtIn"] = entry.url.href() == deployments.built_in_url.href();
        // Compared with the caller's text (the account service's deployment), not with
        // deployments.selected.
        summary["selected"] = entry.url.href() == selected_url_text;
        out.push_back(std::move(summary));
    }
    return out;
}

std::string serialize_deployments_file(const std::vector<DeploymentEntry>& list, const Url& selected) {
    nlohmann::ordered_json file;
    file["selected"] = selected.href();
    file["deployments"] = nlohmann::ordered_json::array();
    for (const auto& entry : list) {
        nlohmann::ordered_json saved;
        saved["url"] = entry.url.href();
        saved["name"] = entry.name;
        saved["workspaces"] = nlohmann::ordered_json::array();
        for (const auto& workspace : entry.workspaces) {
            nlohmann::ordered_json cached;
            cached["id"] = workspace.id;
            cached["name"] = workspace.name;
            saved["workspaces"].push_back(std::move(cached));
        }
        file["deployments"].push_back(std::move(saved));
    }
    // Two-space indent and non-ASCII kept as is. Invalid UTF-8 is replaced instead of throwing, so
    // a save never fails on a name.
    return file.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::filesystem::path unreadable_copy_path(const std::filesystem::path& file_path, unsigned number) {
    auto kept = file_path;
    kept += ".unreadable";
    if (number > 0) kept += "." + std::to_string(number);
    return kept;
}

namespace {

// Moves `from` to `to` unless something is there already. Where the file system cannot refuse to replace in
// the rename itself, a name seen taken is skipped, which is as good with one instance writing the folder.
bool move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Lets the kernel refuse to overwrite an existing target in one step.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL or ENOSYS means the flag is unsupported. Any other error, such as EEXIST or ENOENT,
    // is left in errno for the caller.
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat seen {};
    if (::lstat(to.c_str(), &seen) == 0) {
        // Reports a taken name the same way the kernel would, so the caller moves on to the next
        // number.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Moves the file start-up could not read out of the way of the first save, under the first free kept name: a
// list kept by an earlier run stays as it is. A file that is gone meanwhile has nothing left to keep.
bool keep_unreadable_file(Deployments& deployments) {
    // Nothing to move, or already moved by an earlier save, counts as success.
    if (!deployments.file_unreadable || deployments.unreadable_file_kept) return true;
    // Tries numbers 0 through 999, which is 1000 names.
    for (unsigned number = 0; number <= kMaxUnreadableCopies; ++number) {
        const std::filesystem::path kept = unreadable_copy_path(*deployments.file_path, number);
        if (move_without_replacing(*deployments.file_path, kept)) {
            log_to_native(1, "The unreadable deployment list was kept as " + kept.string());
            deployments.unreadable_file_kept = true;
            return true;
        }
        // The source vanished, so the save can go ahead without keeping anything.
        if (errno == ENOENT) {
            deployments.unreadable_file_kept = true;
            return true;
        }
        // Only a taken name moves on to the next number. Any other error gives up.
        if (errno != EEXIST) break;
    }
    log_to_native(1, "Could not keep the unreadable deployment list aside; it was not replaced");
    return false;
}

}  // namespace

Result<void> write_deployments_file(Deployments& deployments, std::string_view text) {
    // Without a file path, the list lives only in memory and a save trivially succeeds.
    if (!deployments.file_path) return success();
    if (!keep_unreadable_file(deployments)) return fail(std::string(kDeploymentsSaveFailedText));
    bool written = false;
    if (deployments.write_file) {
        written = deployments.write_file(*deployments.file_path, text);
    } else {
        auto temporary = *deployments.file_path;
        // "deployments.json" becomes "deployments.json.tmp" beside it.
        temporary.replace_extension("json.tmp");
        written = replace_file(*deployments.file_path, temporary, text);
    }
    if (!written) return fail(std::string(kDeploymentsSaveFailedText));
    return success();
}

// Returns a copy, so the caller can use it after the lock is released.
std::optional<DeploymentEntry> find_deployment(Deployments& deployments, std::string_view key) {
    std::lock_guard lock(deployments.mutex);
    for (const auto& entry : deployments.list) {
        if (short_sha256_hex(entry.url.href()) == key) return entry;
    }
    return std::nullopt;
}

bool update_cached_workspaces(Deployments& deployments, std::string_view url_text,
                              const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Cleaning runs before the lock is taken, keeping the lock short.
    auto workspaces = normalize_cached_workspaces(pairs);
    std::lock_guard lock(deployments.mutex);
    for (auto& entry : deployments.list) {
        if (entry.url.href() != url_text) continue;
        // An unchanged cache returns false, so the caller can skip a save.
        if (entry.workspaces == workspaces) return false;
        entry.workspaces = std::move(workspaces);
        return true;
    }
    // No entry has this URL text, for example one removed meanwhile.
    return false;
}

void emit_deployments_updated(App& app) {
    (void)app.host.emit(std::string(kMainWindowLabel), std::string(kDeploymentsUpdatedEvent), nullptr);
}

}  // namespace mireva
