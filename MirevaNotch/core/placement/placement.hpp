#pragma once
// Where a window goes and how its last place is remembered. Geometry is in desktop coordinates with the
// origin at the bottom-left of the primary monitor and y growing upward; the GTK side converts once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/geometry.hpp"
#include "base/scheduler.hpp"

namespace mireva::native {

struct PlacementDisplay {
    std::string id;
    Rect frame;
    Rect visible_frame;
};

struct PlacementRecord {
    std::string display_id;
    Rect frame;
    Rect visible_frame;
    double updated_at = 0;
};

inline constexpr Size kDefaultWindowSize{1100, 788};
inline constexpr const char* kPlacementStorageKey = "mireva.fennelwick.window-placements.v1";
inline constexpr std::size_t kLargestStoredPlacements = 512000;
inline constexpr std::size_t kMostPlacementRecords = 512;
inline constexpr double kPlacementSaveDebounce = 0.25;

bool is_valid_placement_rect(const Rect& r);
bool is_valid_placement_key(std::string_view key);
bool is_valid_placement_record(const PlacementRecord& record);

Rect clamp_window_frame(const Rect& frame, const Rect& usable);
Rect place_frame(const std::optional<PlacementRecord>& record, const PlacementDisplay& display,
                 const std::vector<Rect>& occupied, std::uint64_t sequence, bool resizable, Size size);

// The user-defaults file: one JSON object of named values, rewritten whole through a temporary sibling.
// A byte value keeps a typed wrapper {"type":"data","base64":...} so that its kind and length stay checkable.
class DefaultsFile {
public:
    explicit DefaultsFile(std::filesystem::path path);
    // $XDG_CONFIG_HOME/com.halvoranlabs.mireva.desktop/defaults.json; none without a configuration folder.
    static std::optional<std::filesystem::path> standard_path();

    enum class Kind { missing, data, other };
    Kind kind(const std::string& name) const;
    std::optional<std::string> data(const std::string& name) const;
    bool set_data(const std::string& name, std::string_view bytes);

private:
    std::filesystem::path path_;
};

class PlacementStore {
public:
    PlacementStore(DefaultsFile& defaults, std::string storage_key, std::function<double()> now);
    std::optional<PlacementRecord> record_for_key(const std::string& key) const;
    void save_placement(const std::string& key, const PlacementDisplay& display, const Rect& frame);
    const std::map<std::string, PlacementRecord>& records() const { return records_; }

private:
    void prune_records();
    DefaultsFile& defaults_;
    std::string storage_key_;
    std::function<double()> now_;
    std::map<std::string, PlacementRecord> records_;
};

// What the controller needs of the desktop: the monitors and the state of tracked windows. Windows are
// identified by their address and never kept alive here.
class PlacementPlatform {
public:
    virtual ~PlacementPlatform() = default;
    virtual std::vector<PlacementDisplay> displays() = 0;
    virtual bool window_exists(const void* window) = 0;
    virtual bool window_visible(const void* window) = 0;
    virtual bool window_minimized(const void* window) = 0;
    virtual bool window_fullscreen(const void* window) = 0;
    virtual Rect window_frame(const void* window) = 0;
    // The display the window is on; none when it is on no monitor.
    virtual std::optional<PlacementDisplay> window_display(const void* window) = 0;
};

struct PlacementPlan {
    PlacementDisplay display;
    Rect frame;
};

class PlacementController {
public:
    PlacementController(PlacementStore& store, PlacementPlatform& platform, Scheduler& scheduler);
    ~PlacementController();
    PlacementController(const PlacementController&) = delete;
    PlacementController& operator=(const PlacementController&) = delete;

    PlacementPlan plan_window_frame(const std::string& key, const PlacementDisplay& preferred, bool resizable,
                                    Size size);
    void track_window(const void* window, const std::string& key);
    void stop_tracking_window(const void* window);
    bool is_tracking(const void* window) const { return tracked_.contains(window); }

    // The window manager moved, resized or changed the state of a tracked window. Nothing is captured here:
    // on X11 the configure that makes a window full screen comes before the state change, so the frame is
    // read only in the debounced save, once the state can be trusted.
    void window_changed(const void* window);
    void window_closing(const void* window);
    // Quit, and the debounced save.
    void save_all_placements();

private:
    struct Tracker {
        std::string key;
        std::optional<std::pair<Rect, PlacementDisplay>> normal;
    };
    void capture_normal_frame(const void* window, Tracker& tracker);
    void schedule_save();

    PlacementStore& store_;
    PlacementPlatform& platform_;
    Scheduler& scheduler_;
    std::unordered_map<const void*, Tracker> tracked_;
    std::uint64_t sequence_ = 0;
    std::unique_ptr<ScheduledTask> pending_save_;
};

}  // namespace mireva::native
