/*
 * Keeps the updater's status under the state's mutex and turns each status into what the surfaces
 * show. set_update_status stores a status and has plan_update_publication work out the JSON event,
 * the ready version and whether the menu item appears or goes. It then posts the surface calls to
 * the main thread. begin_update_check is the guarded way into checking, and the menu functions
 * derive the update item from the current status.
 */
#include "updater/updater_state.hpp"

#include <utility>

#include "updater/update_manifest.hpp"

namespace mireva {

using State = UpdateStatus::State;

UpdateStatus read_update_status(UpdaterState& state) {
    std::lock_guard lock(state.mutex);
    return state.status.value_or(UpdateStatus{});
}

nlohmann::json update_status_json(const UpdateStatus& status) {
    const char* name = "idle";
    switch (status.state) {
        case State::idle: name = "idle"; break;
        case State::checking: name = "checking"; break;
        case State::up_to_date: name = "upToDate"; break;
        case State::downloading: name = "downloading"; break;
        case State::ready: name = "ready"; break;
        case State::installing: name = "installing"; break;
        case State::failed: name = "failed"; break;
    }
    nlohmann::json out = nlohmann::json::object();
    out["state"] = name;
    // A version in any other state is dropped: a failed status with "1.4.0" still gives "version":
    // null.
    const bool has_version = status.state == State::downloading || status.state == State::ready;
    out["version"] = has_version ? nlohmann::json(status.version) : nlohmann::json(nullptr);
    return out;
}

std::string update_menu_label(const UpdateStatus& status) {
    switch (status.state) {
        case State::idle: break;
        case State::checking: return "Checking for Updates\u2026";
        case State::up_to_date: return "Mireva Is Up to Date";
        case State::downloading: return "Downloading Mireva " + status.version;
        case State::ready: return "Restart to Update to Mireva " + status.version;
        case State::installing: return "Installing Update\u2026";
        case State::failed: return "Update Failed \u2014 Try Again";
    }
    // Idle ends up here and shows the plain check label.
    return "Check for Updates\u2026";
}

std::optional<UpdateMenuItem> update_menu_item(const UpdateStatus& status) {
    if (status.state == State::ready) return UpdateMenuItem{update_menu_label(status), true};
    if (status.state == State::installing) return UpdateMenuItem{update_menu_label(status), false};
    return std::nullopt;
}

std::optional<UpdateMenuItem> current_update_menu_item(UpdaterState& state) {
    return update_menu_item(read_update_status(state));
}

UpdatePublication plan_update_publication(UpdaterState& state, const UpdateStatus& status) {
    UpdatePublication plan;
    // Dumping and parsing again turns the plain json into the ordered_json the event carries.
    plan.event = nlohmann::ordered_json::parse(update_status_json(status).dump());
    std::optional<std::string> ready;
    // A ready status whose version does not parse counts as nothing ready.
    if (status.state == State::ready && parse_version(status.version)) ready = status.version;
    {
        std::lock_guard lock(state.mutex);
        // Compared with what the surfaces were given last, so ready 1.4.0 twice in a row reports a
        // change only the first time.
        plan.ready_changed = state.ready_version != ready;
        state.ready_version = ready;
    }
    plan.ready_version = ready;
    const bool shown = status.state == State::ready || status.state == State::installing;
    // The old flag comes back from the swap: ready to installing keeps it true and only relabels,
    // while installing to failed clears it and rebuilds.
    plan.rebuild_menu = state.update_item_shown.exchange(shown) != shown;
    return plan;
}

void set_update_status(UpdaterState& state, UpdateStatus status) {
    {
        std::lock_guard lock(state.mutex);
        state.status = status;
    }
    UpdatePublication plan = plan_update_publication(state, status);
    // Without a poster the status is still stored, but no surface hears of it.
    if (!state.post_to_main) return;
    state.post_to_main([&state, plan = std::move(plan)] {
        const UpdateSurfaces& surfaces = state.surfaces;
        if (surfaces.emit_status) surfaces.emit_status(plan.event);
        if (plan.ready_changed && surfaces.ready_changed) surfaces.ready_changed(plan.ready_version);
        // A rebuild stands in for a relabel, and the two never both run.
        const auto& menu = plan.rebuild_menu ? surfaces.rebuild_menu : surfaces.relabel_menu;
        if (menu) menu();
    });
}

bool begin_update_check(UpdaterState& state) {
    UpdateStatus checking{State::checking, {}};
    {
        std::lock_guard lock(state.mutex);
        const State current = state.status.value_or(UpdateStatus{}).state;
        if (current != State::idle && current != State::up_to_date && current != State::failed) return false;
        state.status = checking;
    }
    // Stored above under the same lock as the test, so two callers can never both start.
    set_update_status(state, checking);
    return true;
}

}  // namespace mireva
