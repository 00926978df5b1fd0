/*
 * Receives the main page's account-menu pushes and turns them into the stored snapshot and the
 * installed menu. sync_account_menu checks each push against the live session's epoch, API URL and
 * profile identity. It may then update the cached workspace list and save it in the background.
 * Last, it posts apply_account_menu_update to the main thread, which drops stale pushes and
 * installs the menu before storing the snapshot.
 */
#include "menu/menu_commands.hpp"

#include <mutex>

#include "account/auth_service.hpp"
#include "commands/guards.hpp"
#include "deployments/deployments.hpp"
#include "deployments/deployments_writer.hpp"
#include "handle/app.hpp"
#include "menu/app_menu.hpp"
#include "platform/main_thread.hpp"

namespace mireva {

std::optional<std::string> apply_account_menu_update(App& app, const AccountMenuSnapshot& update) {
    if (!app.auth) return std::string(kNativeMenuUnavailableText);
    const std::uint64_t epoch = app.auth->session_epoch();
    // Held while the menu is built and installed, so a click never reads a half-replaced snapshot.
    std::lock_guard lock(app.account_menu.mutex);
    // An update for another epoch is dropped, and the caller sees success.
    if (update.session_epoch != epoch) return std::nullopt;
    const auto& stored = app.account_menu.snapshot;
    // If the stored revision is 4, an update with revision 4 or lower is ignored and revision 5 is
    // accepted. A stored snapshot from another epoch is replaced whatever its revision.
    if (stored && stored->session_epoch == epoch && stored->revision >= update.revision) return std::nullopt;
    if (!app.host.set_app_menu(build_app_menu(app, update))) return std::string(kAccountMenuUpdateFailedText);
    // The snapshot is stored only after the menu was installed, so a failed install keeps the
    // previous snapshot.
    app.account_menu.snapshot = update;
    return std::nullopt;
}

rt::Task<CommandAnswer> sync_account_menu(App& app, CommandContext<AccountMenuUpdateArgs> context) {
    AccountMenuSnapshot update = std::move(context.args.update);
    // The size limits are checked before anything about the session is read.
    if (!account_menu_update_within_limits(update)) co_return fail(kInvalidAccountMenuText);
    auto auth = app.auth;
    if (!auth) co_return fail(kAccountChangedText);

    std::optional<std::string> url_text;
    if (auth->session_epoch() == update.session_epoch) {
        std::string url = current_api_base_url(*auth).href();
        // The epoch is read again after the URL, so the URL is kept only when it belongs to the
        // pushed session.
        if (auth->session_epoch() == update.session_epoch) url_text = std::move(url);
    }

    std::optional<AccountIdentity> identity;
    {
        auto locking = auth->lock_session();
        auto session = co_await std::move(locking);
        // The identity is taken while the session lock is held, tagged with the epoch read at that
        // moment.
        if (session->profile) identity = profile_identity(*session->profile, auth->session_epoch());
    }
    if (!url_text || !identity || identity->session_epoch != update.session_epoch ||
        identity->workspace_id != update.current_workspace_id) {
        co_return fail(kAccountChangedText);
    }

    // The cache is saved in the background: the menu is not held up by the disk, and a failed save is let go.
    if (update.enabled && !update.workspaces.empty() && app.deployments &&
        update_cached_workspaces(*app.deployments, *url_text, update.workspaces)) {
        app.runtime.spawn([](App& saving_app) -> rt::Task<void> {
            auto saving = save_deployments_file(saving_app);
            (void)co_await std::move(saving);
        }(app));
    }

    // The update is captured by value because the lambda runs later on the main thread.
    auto applying = run_on_main(app.host, [&app, update] { return apply_account_menu_update(app, update); });
    auto answer = co_await std::move(applying);
    // An answer that was not posted means the main thread never ran the lambda. No value means it
    // ran without producing an answer. A string inside is the failure text from
    // apply_account_menu_update.
    if (!answer.posted) co_return fail(kAccountMenuUpdateFailedText);
    if (!answer.value) co_return fail(kNativeMenuUnavailableText);
    if (*answer.value) co_return fail(**answer.value);
    // Success answers JSON null.
    co_return nlohmann::ordered_json(nullptr);
}

std::vector<CommandSpec> menu_commands() {
    return {task_command<AccountMenuUpdateArgs>("sync_account_menu", main_shell_guard, sync_account_menu)};
}

}  // namespace mireva
