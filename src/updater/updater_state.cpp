#include "updater/updater_state.hpp"

namespace mireva {

UpdateStatus read_update_status(UpdaterState& state) {
    std::lock_guard lock(state.mutex);
    return state.status.value_or(UpdateStatus{});
}

nlohmann::json update_status_json(const UpdateStatus& status) {
    using State = UpdateStatus::State;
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
    const bool has_version = status.state == State::downloading || status.state == State::ready;
    out["version"] = has_version ? nlohmann::json(status.version) : nlohmann::json(nullptr);
    return out;
}

}  // namespace mireva
