#pragma once
// The main page's account commands: auth_status, auth_login, auth_logout and switch_workspace. The
// dispatcher has read their arguments and run the main-shell guard before a body starts.

#include <string>
#include <vector>

#include "commands/dispatch.hpp"

namespace mireva {

inline constexpr const char* kWorkspaceIdInvalidText = "The workspace identifier is invalid.";
inline constexpr const char* kSwitchUnavailableText =
    "Workspace switching is unavailable. Check your connection and retry.";
inline constexpr const char* kSwitchRefusedText = "Mireva could not switch to that workspace.";
inline constexpr const char* kSwitchIncompleteText =
    "Workspace switching has not completed. Refresh the account and retry.";
inline constexpr const char* kWorkspaceSwitchPath = "/api/workspace/switch";

struct WorkspaceArgs {
    std::string workspace_id;
    void read(CommandArgs& in) { in.read("workspaceId", workspace_id); }
};

// The profile with "desktopEpoch", or null; a failed sign-in callback is reported once, by the first call
// after it. When the epoch moved while it ran, the session-change follow-ups run for the epoch it started in.
rt::Task<CommandAnswer> auth_status(App& app, CommandContext<> context);
// Starts a browser sign-in, or answers null at once when an account is signed in already.
rt::Task<CommandAnswer> auth_login(App& app, CommandContext<> context);
// Signs out on this device (the follow-ups first) and revokes the refresh token at the server.
rt::Task<CommandAnswer> auth_logout(App& app, CommandContext<> context);
// Moves the account to another of its workspaces and answers the new profile (the follow-ups run first,
// even for an identifier that is then refused).
rt::Task<CommandAnswer> switch_workspace(App& app, CommandContext<WorkspaceArgs> context);

// The account's commands, for the application's table.
std::vector<CommandSpec> account_commands();

}  // namespace mireva
