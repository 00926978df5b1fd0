// The notch panel's plain values: the snapshot the core pushes, the action sent back, the gate that drops
// stale snapshots, and the pure rules over them (display order, selection, search text, labels).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mireva::native::notch {

struct NotchApp {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    bool starred = false;
    bool launchable = false;
    std::optional<std::string> unavailable_reason;

    bool operator==(const NotchApp&) const = default;
};

struct NotchSnapshot {
    std::uint64_t session_epoch = 0;
    std::uint64_t revision = 0;
    std::string workspace_name;
    std::string query;
    bool loading = false;
    bool busy = false;
    std::vector<NotchApp> apps;
    std::optional<std::string> error;
    std::optional<std::string> notice;
    bool starred_only = false;
    std::optional<std::uint64_t> completed_launches;

    bool operator==(const NotchSnapshot&) const = default;
};

// Reads the core's snapshot JSON. Unlike the core's own reader, keys it does not know are ignored, so a
// newer core can add fields; a missing required key or any value of the wrong type (a negative, fractional
// or out-of-range number for a 64-bit field included) fails the whole snapshot. The error names the key.
struct SnapshotReadResult {
    std::optional<NotchSnapshot> snapshot;
    std::string error;
};
SnapshotReadResult read_notch_snapshot(std::string_view json);

// The item as JSON with the snapshot's keys; absent optional texts are left out.
std::string write_notch_app(const NotchApp& app);

struct NotchAction {
    std::string action;  // "launch", "agent", "search", "refresh" or "dismiss-notice"
    std::uint64_t session_epoch = 0;
    std::optional<std::string> query;
    std::optional<std::string> fennelwick_id;
};

// One compact JSON object; absent optional keys are left out, never written as null. None when a text is
// not valid UTF-8 (the core could not read it).
std::optional<std::string> write_notch_action(const NotchAction& action);

class NotchSnapshotGate {
public:
    // Acceptance depends on the revision alone: a new session's snapshot must carry a higher revision too.
    bool accept(const NotchSnapshot& snapshot);
    void reset() { *this = NotchSnapshotGate{}; }

    std::optional<std::uint64_t> revision;
    std::optional<std::uint64_t> session_epoch;
};

inline constexpr std::size_t kMaxUnstarredShown = 20;
inline constexpr std::size_t kSearchTextLimitUtf16 = 200;

// Starred items first, then the first 20 unstarred ones, each group in the core's order; a repeated id keeps
// only its first item.
std::vector<NotchApp> ordered_apps(const NotchSnapshot& snapshot);

// The snapshot's results belong to the search text as the user typed it (trimmed at both ends).
bool results_match(const NotchSnapshot& snapshot, std::string_view search);

// The carousel's selection rules over the launchable items.
struct NotchSelection {
    // Index of the remembered launchable item, else of the first launchable one, else -1.
    static int initial_index(const std::vector<NotchApp>& apps, const std::optional<std::string>& remembered_id);
    // Steps over launchable items only, wrapping at both ends; -1 when none is launchable.
    static int moved_index(const std::vector<NotchApp>& apps, int current, int step);
};

// Three dot-separated parts of 1 to 9 ASCII digits each.
bool is_update_version(std::string_view text);

// Whole characters from the start while their UTF-16 length stays within 200 units.
std::string limit_search_text(std::string_view text);

std::string unavailable_text(const NotchApp& app);

// Up to two upper-cased initials: the first character of each of the first two words.
std::string app_initials(std::string_view name);

}  // namespace mireva::native::notch
