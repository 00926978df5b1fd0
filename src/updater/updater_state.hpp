#pragma once
// What the rest of the application sees of the self-updater: whether updates are enabled and the status.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mireva {

struct UpdateStatus {
    enum class State { idle, checking, up_to_date, downloading, ready, installing, failed };
    State state = State::idle;
    std::string version;  // for downloading and ready
};

struct UpdaterState {
    std::atomic<bool> updates_enabled{false};
    std::mutex mutex;
    std::optional<UpdateStatus> status;  // none reads as idle
};

// A copy of the status; a status never set reads as idle.
UpdateStatus read_update_status(UpdaterState& state);
// {"state": ..., "version": text for downloading and ready, else null}
nlohmann::json update_status_json(const UpdateStatus& status);

}  // namespace mireva
