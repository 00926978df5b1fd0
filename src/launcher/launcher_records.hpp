#pragma once
// The launcher snapshot the main page pushes toward the native panel, and the actions the panel sends back:
// their strict readers, the limits the core checks, and the compact JSON the panel reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "kernel/result.hpp"

namespace mireva {

inline constexpr const char* kInvalidLauncherDataText = "Invalid native launcher data.";

inline constexpr std::size_t kMaxLauncherApps = 5000;
inline constexpr std::size_t kMaxWorkspaceNameBytes = 2048;
inline constexpr std::size_t kMaxQueryBytes = 800;
inline constexpr std::size_t kMaxMessageBytes = 8192;  // error and notice
inline constexpr std::size_t kMaxAppNameBytes = 2048;
inline constexpr std::size_t kMaxDescriptionBytes = 8192;
inline constexpr std::size_t kMaxUnavailableReasonBytes = 512;
inline constexpr std::size_t kMaxActionBytes = 4096;

struct LauncherApp {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    bool starred = false;
    bool launchable = false;
    std::optional<std::string> unavailable_reason;
};

struct LauncherUpdate {
    std::uint64_t session_epoch = 0;
    std::uint64_t revision = 0;
    std::string workspace_name;
    std::string query;
    bool loading = false;
    bool busy = false;
    std::uint64_t completed_launches = 0;
    std::vector<LauncherApp> apps;
    std::optional<std::string> error;
    std::optional<std::string> notice;
    bool starred_only = false;
};

enum class LauncherActionKind { search, launch, agent, refresh, dismiss_notice };

struct LauncherAction {
    LauncherActionKind kind = LauncherActionKind::refresh;
    std::uint64_t session_epoch = 0;
    std::optional<std::string> query;
    std::optional<std::string> fennelwick_id;
};

// The shape: exactly the known keys, each of its JSON type (null counts as absent for optional texts).
Result<LauncherUpdate> read_launcher_update(const nlohmann::json& value);
// The byte limits and id rules, in the order the command checks them; fails with kInvalidLauncherDataText.
Result<void> check_launcher_update(const LauncherUpdate& update);
// Compact JSON with every key, in the panel's order; absent texts as null.
std::string encode_native_launcher_snapshot(const LauncherUpdate& update);

// One action as the panel writes it (at most 4096 bytes, strict JSON, unknown keys refused).
Result<LauncherAction> read_launcher_action(std::string_view text);
// The rule of the action's kind against the held snapshot (the epochs and `busy` are checked by the caller).
bool launcher_action_fits(const LauncherAction& action, const LauncherUpdate& snapshot);
// The event payload: action, sessionEpoch, then query and fennelwickId when present.
nlohmann::ordered_json launcher_action_payload(const LauncherAction& action);

// The `update` argument of sync_native_launcher.
void read_arg(CommandArgs& in, std::string_view key, LauncherUpdate& out);

}  // namespace mireva
