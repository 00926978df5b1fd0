#pragma once
// The last launcher snapshot pushed toward the native panel, with the session epoch it was pushed under.

#include <cstdint>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace mireva {

struct NativeLauncherSnapshot {
    std::uint64_t session_epoch = 0;
    nlohmann::json update;
};

struct NativeLauncherState {
    std::mutex mutex;
    std::optional<NativeLauncherSnapshot> snapshot;
};

}  // namespace mireva
