/*
 * Reads the launcher snapshot the page sends and the actions the panel sends back, checks them
 * against the limits, and writes them out as JSON. read_launcher_update fills a LauncherUpdate
 * field by field through a json::FieldReader, and finish turns the reader's problem into a failure
 * text. check_launcher_update then applies the byte limits and id rules to the read snapshot.
 * encode_native_launcher_snapshot writes every key in a fixed order with absent texts as null, and
 * read_arg notes that re-encoded form. Actions are parsed strictly, mapped from their text kind,
 * and judged against the held snapshot by launcher_action_fits.
 */
#include "launcher/launcher_records.hpp"

#include <set>
#include <utility>

#include "kernel/json.hpp"
#include "kernel/json_fields.hpp"
#include "kernel/path_text.hpp"

namespace mireva {
namespace {

using Json = nlohmann::json;

// The snapshot's own texts for the reader's first problem.
Result<void> finish(json::FieldReader& in) {
    // A problem of none means every field read cleanly; null and wrong kind share one text, and
    // the return after the switch covers a kind value outside the listed enumerators.
    const auto& problem = in.problem();
    if (!problem) return success();
    switch (problem->kind) {
        case json::FieldProblem::Kind::not_an_object: return fail("not an object");
        case json::FieldProblem::Kind::missing: return fail("missing " + problem->key);
        case json::FieldProblem::Kind::null_value:
        case json::FieldProblem::Kind::wrong_kind: return fail("wrong type for " + problem->key);
        case json::FieldProblem::Kind::unknown_key: return fail("unknown key " + problem->key);
    }
    return fail("not an object");
}

// An app entry fails on its first reader problem; launchable stays false when the key is absent,
// because it is read only when present.
Result<LauncherApp> read_launcher_app(const Json& value) {
    json::FieldReader in(value);
    LauncherApp app;
    in.text("id", app.id);
    in.text("name", app.name);
    in.optional_text("description", app.description);
    in.boolean("starred", app.starred);
    if (in.has("launchable")) in.boolean("launchable", app.launchable);  // may be left out, never null
    in.optional_text("unavailableReason", app.unavailable_reason);
    auto done = finish(in);
    if (!done) return done.failure();
    return app;
}

// Length is counted in bytes, not characters, and any NUL byte fails: with kMaxQueryBytes of 800,
// an 800-byte query fits and an 801-byte one does not.
bool fits(const std::string& text, std::size_t max_bytes) {
    return text.size() <= max_bytes && text.find('\0') == std::string::npos;
}
// An absent optional text always fits.
bool fits(const std::optional<std::string>& text, std::size_t max_bytes) { return !text || fits(*text, max_bytes); }

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Gives the same texts read_launcher_action accepts; a kind value outside the enumerators falls
// back to "refresh".
const char* kind_text(LauncherActionKind kind) {
    switch (kind) {
        case LauncherActionKind::search: return "search";
        case LauncherActionKind::launch: return "launch";
        case LauncherActionKind::agent: return "agent";
        case LauncherActionKind::refresh: return "refresh";
        case LauncherActionKind::dismiss_notice: return "dismiss-notice";
    }
    return "refresh";
}

// While the snapshot is loading or carries an error, no app is launchable; otherwise the first app
// with that id decides, and an unknown id is not launchable.
bool launchable_in(const LauncherUpdate& snapshot, const std::string& id) {
    if (snapshot.loading || snapshot.error) return false;
    for (const auto& app : snapshot.apps) {
        if (app.id == id) return app.launchable;
    }
    return false;
}

}  // namespace

// completedLaunches may be left out and then stays 0; the first bad app stops the read with its
// text prefixed by "apps: ", and other field problems come out of finish at the end.
Result<LauncherUpdate> read_launcher_update(const Json& value) {
    json::FieldReader in(value);
    LauncherUpdate update;
    in.u64("sessionEpoch", update.session_epoch);
    in.u64("revision", update.revision);
    in.text("workspaceName", update.workspace_name);
    in.text("query", update.query);
    in.boolean("loading", update.loading);
    in.boolean("busy", update.busy);
    if (in.has("completedLaunches")) in.u64("completedLaunches", update.completed_launches);
    if (const Json* apps = in.array("apps")) {
        for (const auto& item : *apps) {
            auto app = read_launcher_app(item);
            if (!app) return fail("apps: " + app.error());
            update.apps.push_back(std::move(*app));
        }
    }
    in.optional_text("error", update.error);
    in.optional_text("notice", update.notice);
    in.boolean("starredOnly", update.starred_only);
    auto done = finish(in);
    if (!done) return done.failure();
    return update;
}

Result<void> check_launcher_update(const LauncherUpdate& update) {
    // Every limit and id rule gives the same kInvalidLauncherDataText, so the caller cannot tell
    // which rule failed.
    const bool fields_fit = update.apps.size() <= kMaxLauncherApps &&
                            fits(update.workspace_name, kMaxWorkspaceNameBytes) && fits(update.query, kMaxQueryBytes) &&
                            fits(update.error, kMaxMessageBytes) && fits(update.notice, kMaxMessageBytes);
    if (!fields_fit) return fail(kInvalidLauncherDataText);
    // The set holds views into the update's own id strings, which live past the loop; an insert
    // that returns false marks a duplicate id, which is refused.
    std::set<std::string_view> ids;
    for (const auto& app : update.apps) {
        if (!is_path_id(app.id) || !fits(app.name, kMaxAppNameBytes) || !fits(app.description, kMaxDescriptionBytes) ||
            !fits(app.unavailable_reason, kMaxUnavailableReasonBytes) || !ids.insert(app.id).second) {
            return fail(kInvalidLauncherDataText);
        }
    }
    return success();
}

// ordered_json keeps insertion order, so the keys come out in exactly the order they are written
// here.
std::string encode_native_launcher_snapshot(const LauncherUpdate& update) {
    nlohmann::ordered_json apps = nlohmann::ordered_json::array();
    for (const auto& app : update.apps) {
        nlohmann::ordered_json item;
        item["id"] = app.id;
        item["name"] = app.name;
        item["description"] = text_or_null(app.description);
        item["starred"] = app.starred;
        item["launchable"] = app.launchable;
        item["unavailableReason"] = text_or_null(app.unavailable_reason);
        apps.push_back(std::move(item));
    }
    nlohmann::ordered_json out;
    out["sessionEpoch"] = update.session_epoch;
    out["revision"] = update.revision;
    out["workspaceName"] = update.workspace_name;
    out["query"] = update.query;
    out["loading"] = update.loading;
    out["busy"] = update.busy;
    out["completedLaunches"] = update.completed_launches;
    out["apps"] = std::move(apps);
    out["error"] = text_or_null(update.error);
    out["notice"] = text_or_null(update.notice);
    out["starredOnly"] = update.starred_only;
    return json::dump_compact(out);
}

// Oversized text is refused before any parsing; the kind text is matched only after finish, so a
// shape problem is reported before an unknown action.
Result<LauncherAction> read_launcher_action(std::string_view text) {
    if (text.size() > kMaxActionBytes) return fail("too large");
    auto parsed = json::parse_strict(text, json::ReadLimits{kMaxActionBytes, 8});
    if (!parsed) return parsed.failure();
    json::FieldReader in(*parsed);
    LauncherAction action;
    std::string kind;
    in.text("action", kind);
    in.u64("sessionEpoch", action.session_epoch);
    in.optional_text("query", action.query);
    in.optional_text("fennelwickId", action.fennelwick_id);
    auto done = finish(in);
    if (!done) return done.failure();
    if (kind == "search")
        action.kind = LauncherActionKind::search;
    else if (kind == "launch")
        action.kind = LauncherActionKind::launch;
    else if (kind == "agent")
        action.kind = LauncherActionKind::agent;
    else if (kind == "refresh")
        action.kind = LauncherActionKind::refresh;
    else if (kind == "dismiss-notice")
        action.kind = LauncherActionKind::dismiss_notice;
    else
        return fail("unknown action " + kind);
    return action;
}

// Each kind allows a fixed set of fields: search needs a query within kMaxQueryBytes and no id,
// launch needs an id launchable in the snapshot and no query, agent takes no query and an optional
// id that must be launchable if given, and refresh and dismiss-notice take neither.
bool launcher_action_fits(const LauncherAction& action, const LauncherUpdate& snapshot) {
    switch (action.kind) {
        case LauncherActionKind::search:
            return action.query && fits(*action.query, kMaxQueryBytes) && !action.fennelwick_id;
        case LauncherActionKind::launch:
            return !action.query && action.fennelwick_id && launchable_in(snapshot, *action.fennelwick_id);
        case LauncherActionKind::agent:
            return !action.query && (!action.fennelwick_id || launchable_in(snapshot, *action.fennelwick_id));
        case LauncherActionKind::refresh:
        case LauncherActionKind::dismiss_notice: return !action.query && !action.fennelwick_id;
    }
    return false;
}

// Absent fields are left out rather than written as null, unlike the snapshot encoding.
nlohmann::ordered_json launcher_action_payload(const LauncherAction& action) {
    nlohmann::ordered_json out;
    out["action"] = kind_text(action.kind);
    out["sessionEpoch"] = action.session_epoch;
    if (action.query) out["query"] = *action.query;
    if (action.fennelwick_id) out["fennelwickId"] = *action.fennelwick_id;
    return out;
}

// A missing key returns at once after in.required; a non-object or malformed snapshot is refused
// with a type message carrying the reader's reason, and out is left untouched on every failure.
void read_arg(CommandArgs& in, std::string_view key, LauncherUpdate& out) {
    const auto* value = in.required(key);
    if (value == nullptr) return;
    if (!value->is_object()) {
        in.refuse_type(key, "an object");
        return;
    }
    auto update = read_launcher_update(*value);
    if (!update) {
        in.refuse_type(key, "a launcher snapshot (" + update.error() + ")");
        return;
    }
    out = std::move(*update);
    // The noted value is the snapshot re-encoded from the parsed fields, so it has every key and
    // nulls for absent texts, whatever form the input had.
    in.note_read(key, nlohmann::json::parse(encode_native_launcher_snapshot(out)));
}

}  // namespace mireva
