/*
 * Handles a connect link opened from outside the app. Holding the deployment-change permit, it
 * parses the link, checks whether its URL is already saved, and asks the user to confirm a switch
 * or an addition. It then hands the link to add_or_switch_deployment. Busy, parse and add failures
 * each end in an alert.
 */
#include "deployment_changes/connect_links.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "deployment_changes/deployment_actions.hpp"
#include "deployment_changes/deployment_prompt.hpp"
#include "handle/app.hpp"
#include "kernel/text.hpp"

namespace mireva {
namespace {

rt::Task<void> alert_connect_failure(App& app, std::string text) {
    auto showing = await_message_prompt(app, std::string(kConnectFailedTitle), std::move(text));
    co_await std::move(showing);
}

}  // namespace

rt::Task<void> run_connect_link(App& app, std::string url_text) {
    // try_acquire does not wait, so when another change holds the permit this link is dropped
    // after the alert rather than queued.
    auto permit = app.deployment_changes.try_acquire();
    if (!permit) {
        auto alerting = alert_connect_failure(app, std::string(kDeploymentChangeBusyText));
        co_await std::move(alerting);
        co_return;
    }
    Deployments& deployments = *app.deployments;
    auto link = parse_connect_link(url_text, deployments.development);
    if (!link) {
        auto alerting = alert_connect_failure(app, link.error());
        co_await std::move(alerting);
        co_return;
    }

    std::optional<DeploymentEntry> saved;
    {
        std::lock_guard lock(deployments.mutex);
        for (const auto& entry : deployments.list) {
            // Entries are compared by href under the list mutex, and a copy is taken so the mutex
            // is released before the prompt is awaited.
            if (entry.url.href() == link->url.href()) saved = entry;
        }
    }
    const std::string host = url_authority_text(link->url);
    const std::string workspace_phrase =
        link->workspace_name ? " and open the " + *link->workspace_name + " workspace" : "";
    std::string title;
    std::string informative;
    // A saved deployment is named by its saved name and a new one by the link's name; only the
    // new-deployment text carries the trust warning.
    if (saved) {
        title = "Switch to " + saved->name + "?";
        informative = "Mireva will switch to " + saved->name + " (" + host + ")" + workspace_phrase + ".";
    } else {
        title = "Connect to " + link->name + "?";
        informative = "Mireva will add the deployment at " + link->url.href() +
                      " and open its sign-in page in your browser" + workspace_phrase +
                      ". Only connect to deployments you trust.";
    }
    auto asking = await_confirm_prompt(app, std::move(title), std::move(informative), "Connect", false);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed) co_return;

    auto adding = add_or_switch_deployment(app, std::move(*link));
    auto added = co_await std::move(adding);
    if (!added) {
        auto alerting = alert_connect_failure(app, added.error());
        co_await std::move(alerting);
    }
}

}  // namespace mireva
