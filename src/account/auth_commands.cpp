/*
 * Implements the account commands as coroutines over app.auth and registers all four behind the
 * main-shell guard. auth_status takes any sign-in callback error left by the callback and reports
 * it once. Otherwise it loads the current profile and runs the session-change follow-ups if the
 * epoch moved while it waited. auth_logout and switch_workspace announce the change for the
 * current epoch before doing anything else. switch_workspace then holds the session lock across
 * its token fetch, the server request and the refresh that follows.
 */
#include "account/auth_commands.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "account/auth_service.hpp"
#include "account/callback_error.hpp"
#include "account/oauth.hpp"
#include "account/session_events.hpp"
#include "account/sign_in.hpp"
#include "account/tokens.hpp"
#include "commands/guards.hpp"
#include "deployments/api_path.hpp"
#include "handle/app.hpp"
#include "kernel/json.hpp"
#include "kernel/text.hpp"
#include "platform/system_browser.hpp"

namespace mireva {

rt::Task<CommandAnswer> auth_status(App& app, CommandContext<>) {
    std::optional<std::string> callback_error;
    {
        std::lock_guard lock(app.callback_error.mutex);
        // Taking the text and leaving nullopt under the mutex is what makes the error show once:
        // the next call finds nothing.
        callback_error = std::exchange(app.callback_error.text, std::nullopt);
    }
    if (callback_error) co_return fail(std::move(*callback_error));

    auto auth = app.auth;
    // The epoch is read before the await because another command may change the account meanwhile;
    // the follow-ups are then run for the epoch this call started in.
    const auto remembered = auth->session_epoch();
    auto asking = current_profile(*auth, false);
    auto profile = co_await std::move(asking);
    if (auth->session_epoch() != remembered) announce_session_change(app, remembered);
    if (!profile) co_return profile.failure();
    // No signed-in profile answers JSON null rather than a failure.
    if (!profile->has_value()) co_return nlohmann::ordered_json(nullptr);
    co_return std::move(**profile);
}

rt::Task<CommandAnswer> auth_login(App& app, CommandContext<>) {
    auto starting = begin_sign_in(app);
    auto url = co_await std::move(starting);
    if (!url) co_return url.failure();
    // An empty value means an account is already signed in, so no browser is opened and null is
    // answered.
    if (url->has_value()) {
        if (!open_in_browser(**url)) co_return fail(kBrowserUnavailableText);
    }
    co_return nlohmann::ordered_json(nullptr);
}

rt::Task<CommandAnswer> auth_logout(App& app, CommandContext<>) {
    auto auth = app.auth;
    // Announced before signing out, so the follow-ups run even if the sign-out then fails.
    announce_session_change(app, auth->session_epoch());
    auto signing_out = logout_session(*auth);
    auto signed_out = co_await std::move(signing_out);
    if (!signed_out) co_return signed_out.failure();
    co_return nlohmann::ordered_json(nullptr);
}

rt::Task<CommandAnswer> switch_workspace(App& app, CommandContext<WorkspaceArgs> context) {
    auto auth = app.auth;
    announce_session_change(app, auth->session_epoch());
    const std::string workspace_id = std::move(context.args.workspace_id);
    // The identifier is checked before any lock or network use, but after the announcement, so a
    // malformed id still triggers the follow-ups.
    if (!is_uuid_text(workspace_id)) co_return fail(kWorkspaceIdInvalidText);

    auto locking = auth->lock_session();
    auto session = co_await std::move(locking);
    // The token is fetched before the epoch moves, so failing to get one leaves the epoch, profile
    // and token as they were.
    auto fetching = stored_access_token(*auth, *session);
    auto token = co_await std::move(fetching);
    if (!token) co_return token.failure();

    // From here on the cached profile and token are gone, so an early return below leaves the
    // session without them until a later fetch.
    auth->advance_session_epoch();
    session->profile.reset();
    session->access_token.reset();

    auto url = resolve_api_path(current_api_base_url(*auth), kWorkspaceSwitchPath);
    if (!url) co_return url.failure();
    net::HttpRequest request;
    request.method = "POST";
    request.url = url->href();
    request.authorization = "Bearer " + *token;
    request.body =
        net::HttpBody{"application/json", json::dump_compact(json::OrderedJson{{"workspaceId", workspace_id}})};
    request.discard_body = true;
    request.body_cap = kAccountAnswerCap;
    auto sending = auth->http_client()->send(std::move(request));
    auto outcome = co_await std::move(sending);
    // Two different errors: no answer at all (connection trouble) versus an answer outside
    // 200–299, for example 403, which means the server refused.
    if (!outcome.answered()) co_return fail(kSwitchUnavailableText);
    if (outcome.response->status < 200 || outcome.response->status > 299) co_return fail(kSwitchRefusedText);

    // The token is fetched again now that the cached one was cleared; the check below needs the
    // profile that this puts in the session.
    auto refreshing = current_access_token(*auth, *session, true);
    auto refreshed = co_await std::move(refreshing);
    if (!refreshed) co_return refreshed.failure();
    if (!session->profile) co_return sign_in_required();
    const auto& profile = *session->profile;
    auto current = profile.find("workspaceId");
    // The switch counts only if the fresh profile names exactly the requested workspace; a
    // missing, non-string or different value is reported as incomplete.
    if (current == profile.end() || !current->is_string() || current->get<std::string>() != workspace_id) {
        co_return fail(kSwitchIncompleteText);
    }
    co_return with_desktop_epoch(profile, auth->session_epoch());
}

std::vector<CommandSpec> account_commands() {
    return {
        task_command<NoArgs>("auth_status", main_shell_guard, auth_status),
        task_command<NoArgs>("auth_login", main_shell_guard, auth_login),
        task_command<NoArgs>("auth_logout", main_shell_guard, auth_logout),
        task_command<WorkspaceArgs>("switch_workspace", main_shell_guard, switch_workspace),
    };
}

}  // namespace mireva
