#pragma once
// Whether a click on an account item of the application menu still counts. The menu acts for an account
// only while the stored snapshot the item was built from is still the current one: an id carries the
// snapshot's session epoch and revision, and a click whose id does not match the stored snapshot, or that
// arrives while the account section is disabled, does nothing. A click that acts disables the section at
// once, so a second click before the page answered does nothing either.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mireva {

struct App;

inline constexpr std::string_view kAccountMenuEvent = "mireva-account-menu";

// The payload of `mireva-account-menu`: keys action, sessionEpoch and, for "switch-workspace" only,
// workspaceId, in that order.
struct AccountMenuEvent {
    std::string action;  // "logout", "switch-workspace" or "admin-error"
    std::uint64_t session_epoch = 0;
    std::optional<std::string> workspace_id;
};
nlohmann::ordered_json account_menu_event_json(const AccountMenuEvent& event);
// Sends the event to the window with that label; false when it could not be sent.
bool emit_account_menu_event(App& app, const std::string& label, const AccountMenuEvent& event);

// A deployment change asked for from the menu, run by the deployment flows.
struct MenuDeploymentChange {
    enum class Kind { add, select, remove };
    Kind kind = Kind::add;
    std::string key;                          // select, remove
    std::optional<std::string> workspace_id;  // select
    friend bool operator==(const MenuDeploymentChange&, const MenuDeploymentChange&) = default;
};

// [main] An id of the "mireva-deployment" family: the change to start, none when the click is ignored. A
// select disables the account section first; "Add Deployment…" works whatever the section's state.
std::optional<MenuDeploymentChange> take_deployment_click(App& app, std::string_view id);

// [main] A sign-out or workspace item: the event for the main page, none when the click is ignored. An
// accepted click disables the account section (the menu is rebuilt before this returns).
std::optional<AccountMenuEvent> take_account_click(App& app, std::string_view id);

// [any] After a failed menu deployment change: the account section of the same session is enabled again
// and the menu rebuilt (posted).
void reenable_account_menu(App& app);

}  // namespace mireva
