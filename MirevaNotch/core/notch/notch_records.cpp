#include "notch/notch_records.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "base/text.hpp"
#include "kernel/text.hpp"

namespace mireva::native::notch {
namespace {

using nlohmann::json;

// Reading stops at the first problem; `fail` records which key it was.
class ObjectReader {
public:
    ObjectReader(const json& object, std::string context) : object_(object), context_(std::move(context)) {}

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    void required_text(const char* key, std::string& out) {
        const json* value = find(key);
        if (!value) return missing(key);
        if (!value->is_string()) return wrong_type(key, "a text");
        out = value->get<std::string>();
    }
    void optional_text(const char* key, std::optional<std::string>& out) {
        const json* value = find(key);
        if (!value || value->is_null()) return;
        if (!value->is_string()) return wrong_type(key, "a text or null");
        out = value->get<std::string>();
    }
    void required_bool(const char* key, bool& out) {
        const json* value = find(key);
        if (!value) return missing(key);
        if (!value->is_boolean()) return wrong_type(key, "true or false");
        out = value->get<bool>();
    }
    void optional_bool(const char* key, bool& out) {
        const json* value = find(key);
        if (!value || value->is_null()) return;
        if (!value->is_boolean()) return wrong_type(key, "true, false or null");
        out = value->get<bool>();
    }
    // The core always writes integers; a number written with a fraction or exponent (even 5.0) is refused
    // like a negative one, so no float ever rounds into a revision or an epoch.
    void required_u64(const char* key, std::uint64_t& out) {
        const json* value = find(key);
        if (!value) return missing(key);
        if (!value->is_number_unsigned()) return wrong_type(key, "an unsigned 64-bit integer");
        out = value->get<std::uint64_t>();
    }
    void optional_u64(const char* key, std::optional<std::uint64_t>& out) {
        const json* value = find(key);
        if (!value || value->is_null()) return;
        if (!value->is_number_unsigned()) return wrong_type(key, "an unsigned 64-bit integer or null");
        out = value->get<std::uint64_t>();
    }
    const json* required_array(const char* key) {
        const json* value = find(key);
        if (!value) {
            missing(key);
            return nullptr;
        }
        if (!value->is_array()) {
            wrong_type(key, "an array");
            return nullptr;
        }
        return value;
    }
    void fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }

private:
    const json* find(const char* key) const {
        if (!ok()) return nullptr;
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }
    void missing(const char* key) {
        if (ok()) fail(context_ + key + " is missing");
    }
    void wrong_type(const char* key, const char* expected) { fail(context_ + key + " must be " + expected); }

    const json& object_;
    std::string context_;
    std::string error_;
};

std::optional<NotchApp> read_app(const json& value, std::size_t index, std::string& error) {
    const std::string context = "apps[" + std::to_string(index) + "].";
    if (!value.is_object()) {
        error = "apps[" + std::to_string(index) + "] must be an object";
        return std::nullopt;
    }
    ObjectReader reader(value, context);
    NotchApp app;
    reader.required_text("id", app.id);
    reader.required_text("name", app.name);
    reader.optional_text("description", app.description);
    reader.required_bool("starred", app.starred);
    reader.optional_bool("launchable", app.launchable);
    reader.optional_text("unavailableReason", app.unavailable_reason);
    if (!reader.ok()) {
        error = reader.error();
        return std::nullopt;
    }
    return app;
}

json app_json(const NotchApp& app) {
    json out = json::object();
    out["id"] = app.id;
    out["name"] = app.name;
    if (app.description) out["description"] = *app.description;
    out["starred"] = app.starred;
    out["launchable"] = app.launchable;
    if (app.unavailable_reason) out["unavailableReason"] = *app.unavailable_reason;
    return out;
}

}  // namespace

SnapshotReadResult read_notch_snapshot(std::string_view text) {
    const json root = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) return {std::nullopt, "the snapshot is not JSON"};
    if (!root.is_object()) return {std::nullopt, "the snapshot must be a JSON object"};

    ObjectReader reader(root, "");
    NotchSnapshot snapshot;
    reader.required_u64("sessionEpoch", snapshot.session_epoch);
    reader.required_u64("revision", snapshot.revision);
    reader.required_text("workspaceName", snapshot.workspace_name);
    reader.required_text("query", snapshot.query);
    reader.required_bool("loading", snapshot.loading);
    reader.required_bool("busy", snapshot.busy);
    if (const json* apps = reader.required_array("apps")) {
        snapshot.apps.reserve(apps->size());
        for (std::size_t i = 0; i < apps->size() && reader.ok(); ++i) {
            std::string error;
            if (auto app = read_app((*apps)[i], i, error)) {
                snapshot.apps.push_back(std::move(*app));
            } else {
                reader.fail(std::move(error));
            }
        }
    }
    reader.optional_text("error", snapshot.error);
    reader.optional_text("notice", snapshot.notice);
    reader.required_bool("starredOnly", snapshot.starred_only);
    reader.optional_u64("completedLaunches", snapshot.completed_launches);
    if (!reader.ok()) return {std::nullopt, reader.error()};
    return {std::move(snapshot), {}};
}

std::string write_notch_app(const NotchApp& app) {
    return app_json(app).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> write_notch_action(const NotchAction& action) {
    json out = json::object();
    out["action"] = action.action;
    out["sessionEpoch"] = action.session_epoch;
    if (action.query) out["query"] = *action.query;
    if (action.fennelwick_id) out["fennelwickId"] = *action.fennelwick_id;
    try {
        return out.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

bool NotchSnapshotGate::accept(const NotchSnapshot& snapshot) {
    if (revision && *revision >= snapshot.revision) return false;
    revision = snapshot.revision;
    session_epoch = snapshot.session_epoch;
    return true;
}

std::vector<NotchApp> ordered_apps(const NotchSnapshot& snapshot) {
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
        if (unstarred++ == kMaxUnstarredShown) break;
        ordered.push_back(*app);
    }
    return ordered;
}

bool results_match(const NotchSnapshot& snapshot, std::string_view search) {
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
        if (first < 0x110000 && is_unicode_white_space(static_cast<char32_t>(first))) {
            in_word = false;
            return true;
        }
        if (in_word) return true;
        in_word = true;
        initials.append(cluster);
        return ++words < 2;
    });
    return text::upper_cased(initials);
}

}  // namespace mireva::native::notch
