#pragma once
// The main page keeps the application menu's account section in step with itself: `sync_account_menu`
// pushes the workspaces it knows for the signed-in account and whether the section may be used. The core
// checks the push against the signed-in account and stores it as the account snapshot the menu is built from.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "commands/dispatch.hpp"
#include "menu/account_menu_records.hpp"
#include "menu/account_menu_state.hpp"

namespace mireva {

inline constexpr const char* kAccountChangedText = "The account or workspace changed.";
inline constexpr const char* kAccountMenuUpdateFailedText = "Could not update the native account menu";
inline constexpr const char* kNativeMenuUnavailableText = "Native menu unavailable";

// [main] Stores the update and installs the menu built from it, unless it is stale. None on success, else
// the failure text.
std::optional<std::string> apply_account_menu_update(App& app, const AccountMenuSnapshot& update);

struct AccountMenuUpdateArgs {
    AccountMenuSnapshot update;
    void read(CommandArgs& in) { read_arg(in, "update", update); }
};
rt::Task<CommandAnswer> sync_account_menu(App& app, CommandContext<AccountMenuUpdateArgs> context);

std::vector<CommandSpec> menu_commands();

}  // namespace mireva
