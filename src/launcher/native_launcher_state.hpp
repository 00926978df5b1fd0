#pragma once
// The last launcher snapshot pushed toward the native panel, with the session epoch it was pushed under.

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "launcher/launcher_records.hpp"

namespace mireva {

struct NativeLauncherSnapshot {
    NativeLauncherSnapshot(std::uint64_t epoch, nlohmann::json given, LauncherUpdate checked = {})
        : session_epoch(epoch), update(std::move(given)), record(std::move(checked)) {}

    std::uint64_t session_epoch = 0;
    nlohmann::json update;  // as the panel was given it
    LauncherUpdate record;
};

struct NativeLauncherState {
    std::mutex mutex;
    std::optional<NativeLauncherSnapshot> snapshot;
};

}  // namespace mireva
