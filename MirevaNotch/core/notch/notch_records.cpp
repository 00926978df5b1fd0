/*
 * Converts the notch's JSON snapshot into records, writes apps and actions back as JSON, and holds
 * the rules the view applies to them. read_notch_snapshot yields either a snapshot or one problem
 * as text, and NotchSnapshotGate then admits only newer revisions. ordered_apps decides which apps
 * show and in what order, and NotchSelection moves the highlight among the launchable ones. The
 * remaining helpers check update versions, cut search text to a UTF-16 limit and derive display
 * texts.
 */
#include "notch/notch_records.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "base/text.hpp"
#include "kernel/json_fields.hpp"
#include "kernel/text.hpp"

namespace mireva::native::notch {
namespace {

using nlohmann::json;

using mireva::json::FieldProblem;
using mireva::json::FieldReader;
using mireva::json::UnknownKeys;

// The snapshot's own texts for a field problem, the key named after its context ("apps[0].").
std::string problem_text(const FieldProblem& problem, std::string_view context) {
    // Gives texts such as apps[2].name is missing, or the key followed by must be and the reader's
    // expected kind.
    std::string text = std::string(context) + problem.key;
    if (problem.kind == FieldProblem::Kind::missing) return text + " is missing";
    return text + " must be " + std::string(problem.expected);
}

std::optional<NotchApp> read_app(const json& value, std::size_t index, std::string& error) {
    const std::string context = "apps[" + std::to_string(index) + "].";
    if (!value.is_object()) {
        error = "apps[" + std::to_string(index) + "] must be an object";
        return std::nullopt;
    }
    FieldReader reader(value, UnknownKeys::ignore);
    NotchApp app;
    reader.text("id", app.id);
    reader.text("name", app.name);
    reader.optional_text("description", app.description);
    reader.boolean("starred", app.starred);
    reader.optional_boolean("launchable", app.launchable);
    reader.optional_text("unavailableReason", app.unavailable_reason);
    if (const auto& problem = reader.problem()) {
        error = problem_text(*problem, context);
        return std::nullopt;
    }
    return app;
}

json app_json(const NotchApp& app) {
    json out = json::object();
    out["id"] = app.id;
    out["name"] = app.name;
    // Optional texts are written only when present, while starred and launchable are always
    // written.
    if (app.description) out["description"] = *app.description;
    out["starred"] = app.starred;
    out["launchable"] = app.launchable;
    if (app.unavailable_reason) out["unavailableReason"] = *app.unavailable_reason;
    return out;
}

}  // namespace

SnapshotReadResult read_notch_snapshot(std::string_view text) {
    // Parsing does not throw: malformed text yields a discarded value, which is reported as not
    // JSON.
    const json root = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) return {std::nullopt, "the snapshot is not JSON"};
    if (!root.is_object()) return {std::nullopt, "the snapshot must be a JSON object"};

    FieldReader reader(root, UnknownKeys::ignore);
    NotchSnapshot snapshot;
    reader.u64("sessionEpoch", snapshot.session_epoch);
    reader.u64("revision", snapshot.revision);
    reader.text("workspaceName", snapshot.workspace_name);
    reader.text("query", snapshot.query);
    reader.boolean("loading", snapshot.loading);
    reader.boolean("busy", snapshot.busy);
    if (const json* apps = reader.array("apps")) {
        snapshot.apps.reserve(apps->size());
        for (std::size_t i = 0; i < apps->size(); ++i) {
            std::string error;
            auto app = read_app((*apps)[i], i, error);
            // The first bad app ends the reading, before the fields after the list.
            if (!app) return {std::nullopt, std::move(error)};
            snapshot.apps.push_back(std::move(*app));
        }
    }
    reader.optional_text("error", snapshot.error);
    reader.optional_text("notice", snapshot.notice);
    reader.boolean("starredOnly", snapshot.starred_only);
    reader.optional_u64("completedLaunches", snapshot.completed_launches);
    // The problem is turned into text only after the last field has been read. The empty context
    // leaves top-level keys bare, as in revision is missing.
    if (const auto& problem = reader.problem()) return {std::nullopt, problem_text(*problem, "")};
    return {std::move(snapshot), {}};
}

std::string write_notch_app(const NotchApp& app) {
    // Compact output that keeps non-ASCII as it is. Invalid UTF-8 in a field is replaced with
    // U+FFFD instead of throwing, so text always comes back.
    return app_json(app).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> write_notch_action(const NotchAction& action) {
    json out = json::object();
    out["action"] = action.action;
    out["sessionEpoch"] = action.session_epoch;
    if (action.query) out["query"] = *action.query;
    if (action.fennelwick_id) out["fennelwickId"] = *action.fennelwick_id;
    // The default dump throws on invalid UTF-8 in any text, and that case returns none instead of
    // a partial action.
    try {
        return out.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

bool NotchSnapshotGate::accept(const NotchSnapshot& snapshot) {
    // Only the revision is compared. The first snapshot is always taken, and one with an equal or
    // lower revision is dropped even when its session epoch differs.
    if (revision && *revision >= snapshot.revision) return false;
    revision = snapshot.revision;
    session_epoch = snapshot.session_epoch;
    return true;
}

std::vector<NotchApp> ordered_apps(const NotchSnapshot& snapshot) {
    // seen holds views into snapshot.apps, so it is valid only within this call. The first app
    // with a given id wins, and later duplicates are dropped.
    std::unordered_set<std::string_view> seen;
    std::vector<const NotchApp*> unique;
    unique.reserve(snapshot.apps.size());
    for (const auto& app : snapshot.apps) {
        if (seen.insert(app.id).second) unique.push_back(&app);
    }
    std::vector<NotchApp> ordered;
    for (const NotchApp* app : unique) {
        if (app->starred) ordered.push_back(*app);
    }
    std::size_t unstarred = 0;
    for (const NotchApp* app : unique) {
        if (app->starred) continue;
        // The post-increment compares before counting, so the loop stops after exactly
        // kMaxUnstarredShown unstarred apps. Starred apps are never capped.
        if (unstarred++ == kMaxUnstarredShown) break;
        ordered.push_back(*app);
    }
    return ordered;
}

bool results_match(const NotchSnapshot& snapshot, std::string_view search) {
    // Results belong to the typed search only when they have settled, carry no error and their
    // query equals the search trimmed of Unicode white space, so a trailing space still matches.
    return !snapshot.loading && !snapshot.error && snapshot.query == trim_unicode_white_space(search);
}

int NotchSelection::initial_index(const std::vector<NotchApp>& apps, const std::optional<std::string>& remembered_id) {
    if (remembered_id) {
        for (std::size_t i = 0; i < apps.size(); ++i) {
            if (apps[i].id == *remembered_id && apps[i].launchable) return static_cast<int>(i);
        }
    }
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (apps[i].launchable) return static_cast<int>(i);
    }
    return -1;
}

int NotchSelection::moved_index(const std::vector<NotchApp>& apps, int current, int step) {
    std::vector<int> launchable;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (apps[i].launchable) launchable.push_back(static_cast<int>(i));
    }
    const auto n = static_cast<long long>(launchable.size());
    if (n == 0) return -1;
    const auto found = std::find(launchable.begin(), launchable.end(), current);
    long long position = 0;
    if (found != launchable.end()) {
        position = found - launchable.begin();
    } else {
        // When current is not launchable, stepping forward starts before the first entry, so step
        // 1 lands on the first launchable app. Stepping back starts at the first entry, so step -1
        // wraps to the last.
        position = step >= 0 ? -1 : 0;
    }
    // C++'s % keeps the dividend's sign, which the two additions of n bring back into range.
    const long long next = (position + (static_cast<long long>(step) % n) + n) % n;
    return launchable[static_cast<std::size_t>(next)];
}

bool is_update_version(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 9) return false;
        if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        if (++parts > 3) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

std::string limit_search_text(std::string_view input) {
    std::size_t units = 0;
    std::size_t kept = 0;
    // Whole grapheme clusters are kept until the running UTF-16 count would pass
    // kSearchTextLimitUtf16, so no cluster is split. A two-unit emoji that would cross the limit
    // is left out entirely.
    text::for_each_grapheme_cluster(input, [&](std::string_view cluster) {
        units += text::utf16_length(cluster);
        if (units > kSearchTextLimitUtf16) return false;
        kept += cluster.size();
        return true;
    });
    return std::string(input.substr(0, kept));
}

std::string unavailable_text(const NotchApp& app) {
    return app.unavailable_reason ? *app.unavailable_reason : std::string("Preview unavailable");
}

std::string app_initials(std::string_view name) {
    std::string initials;
    int words = 0;
    bool in_word = false;
    text::for_each_grapheme_cluster(name, [&](std::string_view cluster) {
        // A cluster is white space when it starts with a white-space code point (a space never combines).
        const gunichar first = g_utf8_get_char_validated(cluster.data(), static_cast<gssize>(cluster.size()));
        // On invalid UTF-8 the call returns (gunichar)-1 or -2, both above 0x10FFFF, so the range
        // check counts such a cluster as part of a word.
        if (first < 0x110000 && is_unicode_white_space(static_cast<char32_t>(first))) {
            in_word = false;
            return true;
        }
        // Only a word's first cluster is taken, and the walk stops once the second word's initial
        // is added, so north wind app gives NW.
        if (in_word) return true;
        in_word = true;
        initials.append(cluster);
        return ++words < 2;
    });
    return text::upper_cased(initials);
}

}  // namespace mireva::native::notch
