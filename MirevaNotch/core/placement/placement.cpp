/*
 * Decides where a window opens and remembers where each keyed window last sat in its normal state.
 * The free functions validate and clamp geometry: place_frame either restores a stored record,
 * remapped if the monitor's visible area changed, or picks the least-crowded spot on a grid.
 * PlacementStore loads records once from a DefaultsFile value, keeps at most kMostPlacementRecords
 * in memory, and rewrites the whole JSON value on every save. PlacementController ties these
 * together: it plans frames, tracks open windows by address, and saves their last normal frames on
 * close, on quit or after a debounced change.
 */
#include "placement/placement.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "kernel/json_fields.hpp"
#include "services/autostart.hpp"

namespace mireva::native {
namespace {

using nlohmann::json;

constexpr double kLargestCoordinate = 100000;
constexpr double kSmallestWidth = 480;
constexpr double kSmallestHeight = 388;
constexpr double kEdgeMargin = 20;
constexpr double kAlignDistance = 24;
constexpr double kAlignPenalty = 4;

// Rejects NaN, infinities and any magnitude above 100000, so later arithmetic on coordinates stays
// in range.
bool finite_within(double v) { return std::isfinite(v) && std::fabs(v) <= kLargestCoordinate; }

double area(const Rect& r) { return r.width * r.height; }

// Uses the part of the frame the visible frame covers, or the whole frame when they do not overlap
// validly, then insets it by up to kEdgeMargin. For a 1920x1080 frame with visible
// {0,0,1920,1040}, the inset is min(max(1039*0.5, 0), 20) = 20, giving {20,20,1880,1000}. On a
// 10-wide area the inset drops to 4.5, which still leaves 1 unit.
Rect usable_area(const PlacementDisplay& display) {
    const auto both = intersection(display.frame, display.visible_frame);
    const Rect area = both && is_valid_placement_rect(*both) ? *both : display.frame;
    const double inset = std::min(std::max((std::min(area.width, area.height) - 1) * 0.5, 0.0), kEdgeMargin);
    return {area.x + inset, area.y + inset, area.width - 2 * inset, area.height - 2 * inset};
}

json rect_json(const Rect& r) { return json::array({json::array({r.x, r.y}), json::array({r.width, r.height})}); }

// Expects the shape rect_json writes, [[x,y],[width,height]]; any other shape or a non-number
// yields nothing.
std::optional<Rect> rect_from_json(const json& j) {
    if (!j.is_array() || j.size() != 2) return std::nullopt;
    for (const auto& pair : j) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) return std::nullopt;
    }
    return Rect{j[0][0].get<double>(), j[0][1].get<double>(), j[1][0].get<double>(), j[1][1].get<double>()};
}

// A record with a missing or mistyped member makes the whole stored value unreadable, not just its entry.
std::optional<PlacementRecord> record_from_json(const json& j) {
    // Unknown members are ignored; a failure the reader reports, or a missing or non-numeric
    // updatedAt, rejects the record.
    mireva::json::FieldReader reader(j, mireva::json::UnknownKeys::ignore);
    PlacementRecord record;
    reader.text("displayID", record.display_id);
    const json* frame = reader.optional_value("frame");
    const json* visible = reader.optional_value("visibleFrame");
    const json* updated = reader.optional_value("updatedAt");
    if (!reader.ok() || !frame || !visible || !updated || !updated->is_number()) return std::nullopt;
    const auto f = rect_from_json(*frame);
    const auto v = rect_from_json(*visible);
    if (!f || !v) return std::nullopt;
    record.frame = *f;
    record.visible_frame = *v;
    record.updated_at = updated->get<double>();
    return record;
}

}  // namespace

bool is_valid_placement_rect(const Rect& r) {
    return finite_within(r.x) && finite_within(r.y) && finite_within(r.width) && finite_within(r.height) &&
           r.width > 0 && r.height > 0;
}

// Keys are 1 to 128 ASCII letters, digits, '-' or '_', so they are usable directly as JSON member
// names.
bool is_valid_placement_key(std::string_view key) {
    if (key.empty() || key.size() > 128) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Besides sane geometry, the stored frame must be at least 480x388. The display id is limited to
// 128 UTF-8 characters, not bytes, and the timestamp must be finite and non-negative.
bool is_valid_placement_record(const PlacementRecord& record) {
    if (!is_valid_placement_rect(record.frame) || !is_valid_placement_rect(record.visible_frame)) return false;
    if (record.frame.width < kSmallestWidth || record.frame.height < kSmallestHeight) return false;
    if (record.display_id.empty() || !g_utf8_validate(record.display_id.data(), record.display_id.size(), nullptr) ||
        g_utf8_strlen(record.display_id.data(), static_cast<gssize>(record.display_id.size())) > 128) {
        return false;
    }
    return std::isfinite(record.updated_at) && !(record.updated_at < 0);
}

// Size is forced into [minimum, usable], and a usable side smaller than the minimum wins. The
// origin is rounded, raised to the usable edge, then lowered so the far edge fits. With usable
// {20,20,1880,1000}, a frame at x=1800 and 600 wide ends at x = min(1800, 1900-600) = 1300.
Rect clamp_window_frame(const Rect& frame, const Rect& usable) {
    const double width = std::min(std::max(frame.width, kSmallestWidth), usable.width);
    const double height = std::min(std::max(frame.height, kSmallestHeight), usable.height);
    double x = std::max(usable.min_x(), std::round(frame.min_x()));
    double y = std::max(usable.min_y(), std::round(frame.min_y()));
    x = std::min(x, usable.max_x() - width);
    y = std::min(y, usable.max_y() - height);
    return {x, y, width, height};
}

Rect place_frame(const std::optional<PlacementRecord>& record, const PlacementDisplay& display,
                 const std::vector<Rect>& occupied, std::uint64_t sequence, bool resizable, Size size) {
    const Rect u = usable_area(display);
    // A size that is not a valid positive rect falls back to kDefaultWindowSize, 1100x788.
    if (!is_valid_placement_rect({0, 0, size.width, size.height})) size = kDefaultWindowSize;
    const double width = std::min(u.width, std::max(size.width, kSmallestWidth));
    const double height = std::min(u.height, std::max(size.height, kSmallestHeight));

    if (record && is_valid_placement_record(*record)) {
        // A resizable window gets its stored frame back; a fixed-size one keeps only the stored
        // centre and is rebuilt around it at the requested size.
        Rect candidate =
            resizable ? record->frame
                      : Rect{record->frame.mid_x() - width / 2, record->frame.mid_y() - height / 2, width, height};
        // When the display's visible frame differs from the one saved, the centre keeps its
        // fractional position. A centre at 500 in an old area 1000 wide starting at 0 has fx =
        // 0.5, so in a new area at 0 and 2000 wide it lands at 1000.
        if (!(record->visible_frame == display.visible_frame)) {
            const Rect& old_v = record->visible_frame;
            const Rect& new_v = display.visible_frame;
            const double fx = (candidate.mid_x() - old_v.min_x()) / old_v.width;
            const double fy = (candidate.mid_y() - old_v.min_y()) / old_v.height;
            candidate.x = new_v.min_x() + fx * new_v.width - candidate.width / 2;
            candidate.y = new_v.min_y() + fy * new_v.height - candidate.height / 2;
        }
        return clamp_window_frame(candidate, u);
    }

    std::vector<Rect> candidates;
    // Candidate 0 is the centred frame, followed by the 24 other points of a 5x5 grid of quarter
    // steps across the free space. The grid's own middle is skipped because it equals the centred
    // frame.
    candidates.push_back({u.min_x() + (u.width - width) / 2, u.min_y() + (u.height - height) / 2, width, height});
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            if (r == 2 && c == 2) continue;
            candidates.push_back(
                {u.min_x() + (u.width - width) * c * 0.25, u.min_y() + (u.height - height) * r * 0.25, width, height});
        }
    }
    // Rotating by sequence modulo 25 makes successive new windows start from different candidates,
    // so with nothing occupied they do not all open at one spot.
    std::rotate(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(sequence % 25), candidates.end());

    std::vector<Rect> others;
    std::copy_if(occupied.begin(), occupied.end(), std::back_inserter(others), is_valid_placement_rect);
    const Rect* best = &candidates.front();
    if (!others.empty()) {
        auto score = [&](const Rect& c) {
            double s = 0;
            for (const Rect& o : others) {
                // Each other window adds the fraction of the candidate it covers. A candidate
                // whose left and top edges (max_y, since y grows upward) both sit within 24 of
                // another window's gets 4 more, which discourages stacking exactly on top.
                if (const auto overlap = intersection(c, o)) s += area(*overlap) / area(c);
                if (std::fabs(c.min_x() - o.min_x()) < kAlignDistance &&
                    std::fabs(c.max_y() - o.max_y()) < kAlignDistance) {
                    s += kAlignPenalty;
                }
            }
            return s;
        };
        double best_score = score(*best);
        for (const Rect& c : candidates) {
            const double s = score(c);
            // The comparison is strict, so on equal scores the earlier candidate in the rotated
            // order is kept.
            if (s < best_score) {
                best_score = s;
                best = &c;
            }
        }
    }
    return clamp_window_frame(*best, u);
}

// ---- The defaults file ----

namespace {

std::optional<json> read_defaults(const std::filesystem::path& path, bool& unreadable) {
    unreadable = false;
    std::ifstream in(path, std::ios::binary);
    // A file that does not open, such as one not yet created, reads as an empty object so the
    // first write can create it. Unparsable text or a non-object sets unreadable and yields
    // nothing.
    if (!in) return json::object();
    std::stringstream text;
    text << in.rdbuf();
    json doc = json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        unreadable = true;
        return std::nullopt;
    }
    return doc;
}

}  // namespace

DefaultsFile::DefaultsFile(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<std::filesystem::path> DefaultsFile::standard_path() {
    auto home = user_config_home();
    if (!home) return std::nullopt;
    return *home / "com.halvoranlabs.mireva.desktop" / "defaults.json";
}

DefaultsFile::Kind DefaultsFile::kind(const std::string& name) const {
    bool unreadable = false;
    const auto doc = read_defaults(path_, unreadable);
    if (!doc || !doc->contains(name)) return Kind::missing;
    const json& value = (*doc)[name];
    // Only an object with exactly the two members type == "data" and a string base64 counts as
    // data; any other present value is other.
    const bool is_data = value.is_object() && value.size() == 2 && value.contains("type") && value["type"] == "data" &&
                         value.contains("base64") && value["base64"].is_string();
    return is_data ? Kind::data : Kind::other;
}

std::optional<std::string> DefaultsFile::data(const std::string& name) const {
    if (kind(name) != Kind::data) return std::nullopt;
    bool unreadable = false;
    const auto doc = read_defaults(path_, unreadable);
    const std::string encoded = (*doc)[name]["base64"].get<std::string>();
    gsize length = 0;
    // GLib allocates the decoded bytes; they are copied into the string before being freed.
    guchar* bytes = g_base64_decode(encoded.c_str(), &length);
    std::string out(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    return out;
}

bool DefaultsFile::set_data(const std::string& name, std::string_view bytes) {
    bool unreadable = false;
    auto doc = read_defaults(path_, unreadable);
    // A file we cannot read may hold other settings: leave it alone rather than overwrite it.
    if (!doc) return false;
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    (*doc)[name] = json{{"type", "data"}, {"base64", encoded}};
    g_free(encoded);
    // The whole document, including unrelated names, is written back with mode 0600.
    return write_file_atomically(path_, doc->dump(), 0600);
}

// ---- The store ----

PlacementStore::PlacementStore(DefaultsFile& defaults, std::string storage_key, std::function<double()> now)
    : defaults_(defaults), storage_key_(std::move(storage_key)), now_(std::move(now)) {
    const auto bytes = defaults_.data(storage_key_);
    // A missing value, or one larger than kLargestStoredPlacements bytes, leaves the store empty.
    if (!bytes || bytes->size() > kLargestStoredPlacements) return;
    const json doc = json::parse(*bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return;
    std::map<std::string, PlacementRecord> loaded;
    for (const auto& item : doc.items()) {
        auto record = record_from_json(item.value());
        // One structurally broken entry discards the whole stored value. An entry that parses but
        // has a bad key or fails validation is only skipped.
        if (!record) return;
        if (is_valid_placement_key(item.key()) && is_valid_placement_record(*record)) loaded[item.key()] = *record;
    }
    records_ = std::move(loaded);
    prune_records();
}

std::optional<PlacementRecord> PlacementStore::record_for_key(const std::string& key) const {
    const auto it = records_.find(key);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

void PlacementStore::prune_records() {
    // Keeps the kMostPlacementRecords newest records by updated_at, and breaks equal timestamps by
    // ascending key so the choice is deterministic.
    if (records_.size() <= kMostPlacementRecords) return;
    std::vector<const std::pair<const std::string, PlacementRecord>*> order;
    for (const auto& entry : records_) order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        if (a->second.updated_at != b->second.updated_at) return a->second.updated_at > b->second.updated_at;
        return a->first < b->first;
    });
    std::map<std::string, PlacementRecord> kept;
    for (std::size_t i = 0; i < kMostPlacementRecords; ++i) kept.insert(*order[i]);
    records_ = std::move(kept);
}

void PlacementStore::save_placement(const std::string& key, const PlacementDisplay& display, const Rect& frame) {
    PlacementRecord record{display.id, frame, display.visible_frame, now_()};
    // Invalid input is dropped before it touches memory or disk. Each accepted save re-serialises
    // every record and rewrites the value.
    if (!is_valid_placement_key(key) || !is_valid_placement_record(record)) return;
    records_[key] = record;
    prune_records();
    json doc = json::object();
    for (const auto& entry : records_) {
        doc[entry.first] = json{{"displayID", entry.second.display_id},
                                {"frame", rect_json(entry.second.frame)},
                                {"visibleFrame", rect_json(entry.second.visible_frame)},
                                {"updatedAt", entry.second.updated_at}};
    }
    defaults_.set_data(storage_key_, doc.dump());
}

// ---- The controller ----

PlacementController::PlacementController(PlacementStore& store, PlacementPlatform& platform, Scheduler& scheduler)
    : store_(store), platform_(platform), scheduler_(scheduler) {}

PlacementController::~PlacementController() = default;

PlacementPlan PlacementController::plan_window_frame(const std::string& key, const PlacementDisplay& preferred,
                                                     bool resizable, Size size) {
    const auto record = store_.record_for_key(key);
    PlacementDisplay display = preferred;
    // The display the record was saved on is used while it is still connected. Otherwise the
    // preferred display is used, and place_frame then remaps the record onto that display's
    // visible frame.
    if (record) {
        for (const auto& d : platform_.displays()) {
            if (d.id == record->display_id) {
                display = d;
                break;
            }
        }
    }
    std::vector<Rect> occupied;
    for (const auto& entry : tracked_) {
        const void* w = entry.first;
        // Only windows that exist, are visible and are not minimized count as occupied space.
        if (platform_.window_exists(w) && platform_.window_visible(w) && !platform_.window_minimized(w)) {
            occupied.push_back(platform_.window_frame(w));
        }
    }
    const Rect frame = place_frame(record, display, occupied, sequence_, resizable, size);
    // Advances per plan so the next new window starts from the next grid candidate.
    ++sequence_;
    return {display, frame};
}

void PlacementController::capture_normal_frame(const void* window, Tracker& tracker) {
    // Minimized and full-screen states are skipped, so normal keeps the last ordinary frame. A
    // window closed while full screen therefore still saves its earlier normal frame.
    if (!platform_.window_exists(window) || platform_.window_minimized(window) || platform_.window_fullscreen(window)) {
        return;
    }
    const auto display = platform_.window_display(window);
    if (!display) return;
    const Rect frame = platform_.window_frame(window);
    // Reuses record validation with a zero timestamp, so frames under 480x388 or on an unusable
    // display are never captured.
    if (is_valid_placement_record({display->id, frame, display->visible_frame, 0}))
        tracker.normal = {{frame, *display}};
}

void PlacementController::track_window(const void* window, const std::string& key) {
    // Re-tracking a window replaces its tracker and drops any earlier capture before saving at
    // once.
    Tracker& tracker = tracked_[window] = Tracker{key, std::nullopt};
    capture_normal_frame(window, tracker);
    if (tracker.normal) store_.save_placement(key, tracker.normal->second, tracker.normal->first);
}

void PlacementController::stop_tracking_window(const void* window) {
    const auto it = tracked_.find(window);
    if (it == tracked_.end()) return;
    // The tracker is taken out of the map before the final capture and save, so the window is no
    // longer tracked afterwards.
    Tracker tracker = std::move(it->second);
    tracked_.erase(it);
    capture_normal_frame(window, tracker);
    if (tracker.normal) store_.save_placement(tracker.key, tracker.normal->second, tracker.normal->first);
}

void PlacementController::window_changed(const void* window) {
    if (tracked_.contains(window)) schedule_save();
}

void PlacementController::window_closing(const void* window) { stop_tracking_window(window); }

void PlacementController::schedule_save() {
    // Replacing the handle drops any earlier pending save, so a burst of changes ends in one save
    // after the quiet period.
    pending_save_ = scheduler_.schedule(std::chrono::duration<double>(kPlacementSaveDebounce), [this] {
        pending_save_.reset();
        save_all_placements();
    });
}

void PlacementController::save_all_placements() {
    // Clearing the pending task first stops a debounced save from running again after a save on
    // quit.
    pending_save_.reset();
    for (auto& entry : tracked_) {
        capture_normal_frame(entry.first, entry.second);
        if (entry.second.normal)
            store_.save_placement(entry.second.key, entry.second.normal->second, entry.second.normal->first);
    }
}

}  // namespace mireva::native
