/*
 * Carries out the changes to the saved deployment list and to the selected deployment. Each flow
 * first takes the deployment-change permit without waiting and returns the busy text if the permit
 * is held. Add and remove then prompt the user, and add and select both end in
 * apply_deployment_selection. Writes to the deployments file run under file_turn, an awaited lock
 * held across the pool write. Failures come back as Result texts for the caller to show.
 */
#include "deployment_changes/deployment_actions.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "account/auth_service.hpp"
#include "account/session_events.hpp"
#include "account/tokens.hpp"
#include "deployment_changes/deployment_prompt.hpp"
#include "deployments/deployments_writer.hpp"
#include "handle/app.hpp"
#include "kernel/text.hpp"
#include "launcher/launcher_window.hpp"
#include "menu/app_menu.hpp"
#include "platform/log_bridge.hpp"

namespace mireva {
namespace {

// Turns one of the string_view message constants into an owned failure text.
Failure failure_text(std::string_view text) { return fail(std::string(text)); }

}  // namespace

rt::Task<Result<void>> apply_deployment_selection(App& app, DeploymentSelection selection) {
    Deployments& deployments = *app.deployments;
    const std::string url_text = selection.deployment.url.href();
    // Filled from the saved list, not from the selection, so a deployment removed meanwhile is
    // refused below, and later steps use the listed URL.
    std::optional<Url> url;
    {
        auto taking = deployments.file_turn.lock();
        auto turn = co_await std::move(taking);
        std::optional<std::string> text;
        {
            std::lock_guard lock(deployments.mutex);
            for (const auto& entry : deployments.list) {
                if (entry.url.href() == url_text) url = entry.url;
            }
            if (!url) co_return failure_text(kDeploymentGoneText);
            // The file text is built here with the new URL as selected, but selected itself
            // changes only after the write succeeds. Re-selecting the current deployment builds no
            // text and skips the write.
            if (deployments.selected.href() != url_text) text = serialize_deployments_file(deployments.list, *url);
        }
        if (text) {
            auto writing = write_deployments_file_on_pool(app, std::move(*text));
            auto written = co_await std::move(writing);
            // A selection the disk does not hold is not made: the deployment in use stays selected and in use.
            if (!written) co_return written.failure();
            std::lock_guard lock(deployments.mutex);
            deployments.selected = *url;
        }
    }
    // When this hook is set, it is awaited after the file step and before the account service
    // moves.
    if (app.hold_before_deployment_switch) co_await app.hold_before_deployment_switch();

    auto auth = app.auth;
    if (current_api_base_url(*auth).href() != url_text) {
        // The session being left is closed down under its own epoch before the new one begins.
        announce_session_change(app, auth->session_epoch());
        // The credential store is picked from the listed URL before the session lock is awaited,
        // so the replacement uses that deployment's own entry.
        auto store = deployments.credential_store_for(*url);
        auto locking = auth->lock_session();
        auto session = co_await std::move(locking);
        // Another change may have moved the service here while this one waited for the session.
        if (current_api_base_url(*auth).href() != url_text) {
            auth->replace_endpoint(*url, std::move(store));
            // The epoch advances only after announce_session_change has used the old one, and the
            // session is reset to a default AuthSession.
            auth->advance_session_epoch();
            *session = AuthSession{};
        }
        session.release();
    }

    // Sent even when nothing was switched; for example, no workspace and sign_in false give
    // {"workspaceId":null,"signIn":false}.
    nlohmann::ordered_json payload;
    payload["workspaceId"] =
        selection.workspace ? nlohmann::ordered_json(*selection.workspace) : nlohmann::ordered_json(nullptr);
    payload["signIn"] = selection.sign_in;
    (void)app.host.emit(kMainWindowLabel, std::string(kDeploymentChangedEvent), payload);
    co_return success();
}

rt::Task<Result<void>> add_or_switch_deployment(App& app, ConnectLink link) {
    Deployments& deployments = *app.deployments;
    std::optional<DeploymentEntry> target;
    {
        auto taking = deployments.file_turn.lock();
        auto turn = co_await std::move(taking);
        std::optional<std::string> text;
        {
            std::lock_guard lock(deployments.mutex);
            for (const auto& entry : deployments.list) {
                if (entry.url.href() == link.url.href()) target = entry;
            }
            if (!target) {
                // The limit is checked only when appending, so switching to an already saved
                // deployment never hits it.
                if (deployments.list.size() >= kMaxDeployments) co_return failure_text(kDeploymentListFullText);
                deployments.list.push_back(DeploymentEntry{link.url, link.name, {}});
                target = deployments.list.back();
                // Saved with the current selection unchanged; the new entry becomes selected only
                // through apply_deployment_selection below.
                text = serialize_deployments_file(deployments.list, deployments.selected);
            }
        }
        if (text) {
            // A new entry that could not be saved stays listed for this run.
            auto writing = write_deployments_file_on_pool(app, std::move(*text));
            auto written = co_await std::move(writing);
            if (!written) co_return written.failure();
        }
    }
    // The menu refresh and the deployments-updated event happen even when the entry already
    // existed and nothing was written.
    refresh_app_menu(app);
    emit_deployments_updated(app);
    auto applying = apply_deployment_selection(app, DeploymentSelection{std::move(*target), link.workspace, true});
    auto applied = co_await std::move(applying);
    co_return applied;
}

rt::Task<Result<void>> add_deployment_flow(App& app) {
    auto permit = app.deployment_changes.try_acquire();
    if (!permit) co_return failure_text(kDeploymentChangeBusyText);
    const bool development = app.deployments->development;

    std::string informative(kAddPromptText);
    std::string initial;
    // Loops until the user cancels, which counts as success, or enters text that parses. For
    // example, an address that fails to parse reopens the prompt with the parse error as its text
    // and the rejected answer filled in.
    for (;;) {
        auto asking = await_deployment_link_prompt(app, informative, initial);
        auto answer = co_await std::move(asking);
        if (!answer) co_return success();
        auto link = parse_connect_link(*answer, development);
        if (link) {
            auto adding = add_or_switch_deployment(app, std::move(*link));
            auto added = co_await std::move(adding);
            co_return added;
        }
        informative = link.error();
        initial = std::move(*answer);
    }
}

rt::Task<Result<void>> select_deployment_flow(App& app, std::string key, std::optional<std::string> workspace,
                                              bool sign_in) {
    auto permit = app.deployment_changes.try_acquire();
    if (!permit) co_return failure_text(kDeploymentChangeBusyText);
    auto entry = find_deployment(*app.deployments, key);
    if (!entry) co_return failure_text(kDeploymentGoneText);
    auto applying =
        apply_deployment_selection(app, DeploymentSelection{std::move(*entry), std::move(workspace), sign_in});
    auto applied = co_await std::move(applying);
    co_return applied;
}

rt::Task<Result<void>> remove_deployment_flow(App& app, std::string key) {
    auto permit = app.deployment_changes.try_acquire();
    if (!permit) co_return failure_text(kDeploymentChangeBusyText);
    Deployments& deployments = *app.deployments;
    auto found = find_deployment(deployments, key);
    if (!found) co_return failure_text(kDeploymentGoneText);
    const DeploymentEntry entry = std::move(*found);
    const std::string url_text = entry.url.href();
    // The built-in deployment is matched by href and refused before any prompt is shown.
    if (url_text == deployments.built_in_url.href()) co_return failure_text(kBuiltInNotRemovableText);

    const std::string host = url_authority_text(entry.url);
    auto asking = await_confirm_prompt(
        app, "Remove " + entry.name + "?",
        "You'll be signed out of " + entry.name + " (" + host + ") on this computer. You can add it again later.",
        "Remove", true);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed) co_return success();

    // Removing the deployment in use first switches to the built-in one without sign-in; if that
    // switch fails, nothing has been removed yet.
    if (current_api_base_url(*app.auth).href() == url_text) {
        DeploymentSelection built_in{DeploymentEntry{deployments.built_in_url, std::string(kBuiltInDeploymentName), {}},
                                     std::nullopt, false};
        auto switching = apply_deployment_selection(app, std::move(built_in));
        auto switched = co_await std::move(switching);
        if (!switched) co_return switched;
    }

    // The removed deployment's refresh token leaves its own credential store entry and is revoked at its
    // server; whether that succeeds does not hold up the removal.
    if (auto temporary =
            new_auth_service(app.runtime, entry.url, deployments.credential_store_for(entry.url), app.test_network)) {
        // Reached only when new_auth_service produced a service; otherwise no sign-out is
        // attempted.
        std::shared_ptr<AuthService> service = std::move(*temporary);
        auto signing_out = logout_session(*service);
        (void)co_await std::move(signing_out);
    }

    Result<void> saved = success();
    {
        auto taking = deployments.file_turn.lock();
        auto turn = co_await std::move(taking);
        std::string text;
        {
            std::lock_guard lock(deployments.mutex);
            // Every entry with the same href is erased, and a selection pointing at it falls back
            // to the built-in URL.
            std::erase_if(deployments.list,
                          [&](const DeploymentEntry& listed) { return listed.url.href() == url_text; });
            if (deployments.selected.href() == url_text) deployments.selected = deployments.built_in_url;
            text = serialize_deployments_file(deployments.list, deployments.selected);
        }
        auto writing = write_deployments_file_on_pool(app, std::move(text));
        saved = co_await std::move(writing);
    }
    // A failed write returns after the in-memory list has already lost the entry; the menu is then
    // not refreshed and no update event is sent.
    if (!saved) co_return saved;
    refresh_app_menu(app);
    emit_deployments_updated(app);
    co_return success();
}

rt::Task<void> report_unreadable_deployments_file(App& app) {
    // Logged at level 1, then shown in an alert that is awaited until dismissed.
    log_to_native(1,
                  "The saved deployment list could not be read; the next save keeps it beside the new list as "
                  "deployments.json.unreadable (with a number added when that name is taken).");
    auto showing = await_message_prompt(app, std::string(kUnreadableFileTitle), std::string(kUnreadableFileText));
    co_await std::move(showing);
}

}  // namespace mireva
