// libFuzzer target of what the main page pushes to the native layer and what the panel sends back: the
// launcher snapshot (`sync_native_launcher`), its limits and the compact JSON the panel reads, the panel's
// actions, and the account-menu update (`sync_account_menu`) with its limits. No input may crash them; an
// accepted snapshot encodes to strict JSON that holds it; an action or menu update within its limits keeps
// its own rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_require.hpp"
#include "kernel/json.hpp"
#include "kernel/text.hpp"
#include "launcher/launcher_records.hpp"
#include "menu/account_menu_records.hpp"

using mireva::fuzz::require;

namespace {

void check_snapshot(const nlohmann::json& value) {
    auto update = mireva::read_launcher_update(value);
    if (!update) return;
    if (!mireva::check_launcher_update(*update)) return;
    require(update->apps.size() <= mireva::kMaxLauncherApps);
    require(update->workspace_name.size() <= mireva::kMaxWorkspaceNameBytes);
    const std::string encoded = mireva::encode_native_launcher_snapshot(*update);
    auto back = mireva::json::parse_strict(encoded);
    require(back.ok() && back->is_object());
    require((*back)["sessionEpoch"] == update->session_epoch && (*back)["revision"] == update->revision);
    require((*back)["apps"].is_array() && (*back)["apps"].size() == update->apps.size());
    // Any action is judged against the snapshot without harm.
    mireva::LauncherAction search{mireva::LauncherActionKind::search, update->session_epoch, update->query, {}};
    (void)mireva::launcher_action_fits(search, *update);
}

void check_action(std::string_view text) {
    auto action = mireva::read_launcher_action(text);
    if (!action) return;
    require(text.size() <= mireva::kMaxActionBytes);
    const auto payload = mireva::launcher_action_payload(*action);
    require(payload.contains("action") && payload["sessionEpoch"] == action->session_epoch);
}

void check_menu(const nlohmann::json& value) {
    auto update = mireva::decode_account_menu_update(value);
    if (!update || !mireva::account_menu_update_within_limits(*update)) return;
    std::set<std::string> ids;
    for (const auto& [id, name] : update->workspaces) {
        require(mireva::is_path_id(id) && mireva::is_valid_utf8(name));
        require(ids.insert(id).second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_action(text);
    auto parsed = mireva::json::parse_lenient(text, {.max_bytes = 1u << 16, .max_depth = 64});
    if (!parsed) return 0;
    check_snapshot(*parsed);
    check_menu(*parsed);
    // As command arguments: the same readers behind the typed reading.
    const nlohmann::json args = {{"update", *parsed}};  // the reader keeps a reference to the arguments
    mireva::CommandArgs in("sync_native_launcher", args);
    mireva::LauncherUpdate update;
    mireva::read_arg(in, "update", update);
    mireva::CommandArgs menu("sync_account_menu", args);
    mireva::AccountMenuSnapshot snapshot;
    mireva::read_arg(menu, "update", snapshot);
    require(menu.refusal().has_value() == !mireva::decode_account_menu_update(*parsed).has_value());
    return 0;
}
