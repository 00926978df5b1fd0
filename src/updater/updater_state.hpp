#pragma once
// What the rest of the application sees of the self-updater: whether updates are enabled, the status, and
// what each status shows on the update surfaces (the About page, the menu item, the notch and the toasts).

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "updater/install_context.hpp"
#include "updater/update_settings.hpp"

namespace mireva {

struct UpdateStatus {
    enum class State { idle, checking, up_to_date, downloading, ready, installing, failed };
    State state = State::idle;
    std::string version;  // for downloading and ready
};

// An unpacked and verified update waiting to be installed, or one installed already whose restart failed.
struct PreparedUpdate {
    std::filesystem::path staging;  // removed once installed or given up
    std::filesystem::path staged;   // the application folder inside it
    std::string version;
    bool installed = false;  // in place already: only the restart is left (no staging then)
};

// The surfaces a status change reaches, set once by the composition root before updates are enabled. Each
// is called on the main thread.
struct UpdateSurfaces {
    std::function<void(const nlohmann::ordered_json& payload)> emit_status;              // to the About window
    std::function<void(const std::optional<std::string>& ready_version)> ready_changed;  // notch, toasts
    std::function<void()> rebuild_menu;  // the update item appeared or went
    std::function<void()> relabel_menu;  // the update item's text or state changed
};

struct UpdaterState {
    std::atomic<bool> updates_enabled{false};
    std::mutex mutex;
    std::optional<UpdateStatus> status;  // none reads as idle
    // Set before updates_enabled (release) and read after it (acquire); never changed afterwards.
    std::optional<InstallContext> context;
    UpdateSettings settings;
    // Under the mutex.
    std::optional<PreparedUpdate> prepared;
    std::optional<std::string> ready_version;  // the last ready version the surfaces were given
    std::atomic<bool> update_item_shown{false};
    UpdateSurfaces surfaces;
    std::function<bool(std::function<void()>)> post_to_main;
};

// A copy of the status; a status never set reads as idle.
UpdateStatus read_update_status(UpdaterState& state);
// {"state": ..., "version": text for downloading and ready, else null}
nlohmann::json update_status_json(const UpdateStatus& status);

// The menu's update item text for every status.
std::string update_menu_label(const UpdateStatus& status);
struct UpdateMenuItem {
    std::string label;
    bool enabled = false;
};
// The update item, which the menu shows (below "About Mireva") only while an update is ready or installing.
std::optional<UpdateMenuItem> update_menu_item(const UpdateStatus& status);
// The item for the current status; what the menu reads when it builds itself.
std::optional<UpdateMenuItem> current_update_menu_item(UpdaterState& state);

// What one status change does to the surfaces; the state's ready version and item flag move with it.
struct UpdatePublication {
    nlohmann::ordered_json event;
    bool ready_changed = false;
    std::optional<std::string> ready_version;
    bool rebuild_menu = false;  // else relabel
};
UpdatePublication plan_update_publication(UpdaterState& state, const UpdateStatus& status);

// Stores the status and publishes it to every surface (posted to the main thread).
void set_update_status(UpdaterState& state, UpdateStatus status);

// Moves to `checking` only from none, idle, up to date or failed; false when a check or an install runs or
// an update is ready.
bool begin_update_check(UpdaterState& state);

}  // namespace mireva
