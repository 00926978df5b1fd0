#pragma once
// The changes of the deployment list and of the selected deployment: connect (a link opened from outside),
// add (a link or address typed into a prompt), select and remove. Each takes the one-permit gate without
// waiting and holds it until it ends, prompts included; the Deployments mutex is never held across a wait.

#include <optional>
#include <string>
#include <string_view>

#include "deployments/deployment_url.hpp"
#include "deployments/deployments.hpp"
#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

inline constexpr std::string_view kDeploymentChangeBusyText = "Another deployment change is in progress.";
inline constexpr std::string_view kDeploymentGoneText = "That deployment is no longer available.";
inline constexpr std::string_view kDeploymentListFullText =
    "Mireva can remember up to 20 deployments. Remove one first.";
inline constexpr std::string_view kBuiltInNotRemovableText = "The built-in Mireva deployment cannot be removed.";
inline constexpr std::string_view kConnectFailedTitle = "Could Not Add Deployment";
inline constexpr std::string_view kAddPromptText =
    "Paste the connect link from a Mireva workspace (Workspace > Connect a device), or enter the deployment's "
    "address.";

inline constexpr std::string_view kUnreadableFileTitle = "Saved Deployments Could Not Be Read";
inline constexpr std::string_view kUnreadableFileText =
    "Mireva could not read its list of saved deployments, so only the built-in deployment is available. When "
    "Mireva next saves the list, the old file is kept beside it as deployments.json.unreadable (with a number "
    "added when that name is taken).";

struct DeploymentSelection {
    DeploymentEntry deployment;            // only its URL is used
    std::optional<std::string> workspace;  // passed through to the page
    bool sign_in = false;                  // passed through to the page
};

// Saves the selection, moves the account service to the deployment (a new session on that deployment's own
// credential store entry, the epoch advanced after the old session's follow-ups) and tells the main page
// with desktop-deployment-changed. Selecting the active deployment only sends the event.
rt::Task<Result<void>> apply_deployment_selection(App& app, DeploymentSelection selection);

// Finds the link's deployment or appends it (at most 20), then selects it with signIn true.
rt::Task<Result<void>> add_or_switch_deployment(App& app, ConnectLink link);

rt::Task<Result<void>> add_deployment_flow(App& app);
rt::Task<Result<void>> select_deployment_flow(App& app, std::string key, std::optional<std::string> workspace,
                                              bool sign_in);
rt::Task<Result<void>> remove_deployment_flow(App& app, std::string key);

// Start-up found a deployments file it could not use: tell the user once, in an alert.
rt::Task<void> report_unreadable_deployments_file(App& app);

}  // namespace mireva
