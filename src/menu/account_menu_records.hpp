#pragma once
// The account-menu update the main page pushes (`sync_account_menu`), read from the page's JSON and held to
// its limits before anything of it is used.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "menu/account_menu_state.hpp"

namespace mireva {

inline constexpr const char* kInvalidAccountMenuText = "Invalid native workspace menu.";

// The update as the page sends it: an object with the five keys sessionEpoch, revision, currentWorkspaceId,
// workspaces (objects with id and name) and enabled, other keys ignored; or the five values as an array in
// that order.
std::optional<AccountMenuSnapshot> decode_account_menu_update(const nlohmann::json& value);
void read_arg(CommandArgs& in, std::string_view key, AccountMenuSnapshot& out);

// The limits of an update: at most 500 workspaces with distinct ids of 1 to 128 letters, digits, '_' or
// '-'; names of at most 512 bytes, not blank, without control characters; a current workspace id of at most
// 128 bytes.
bool account_menu_update_within_limits(const AccountMenuSnapshot& update);

}  // namespace mireva
