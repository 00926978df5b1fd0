/*
 * Answers the shell's own commands: the desktop configuration for the main shell, and the about
 * details, update check and update install for the about window. Each body returns an ordered JSON
 * object or null. The two update commands read the updater's state, and hand the longer work to
 * the runtime or to install_update, so they answer before that work ends.
 */
#include "app/shell_commands.hpp"

#include "account/auth_service.hpp"
#include "commands/guards.hpp"
#include "deployments/deployments.hpp"
#include "handle/app.hpp"
#include "platform/app_config.hpp"
#include "updater/update_worker.hpp"
#include "updater/updater_state.hpp"

namespace mireva {

CommandAnswer desktop_config(App& app, const CommandContext<>&) {
    // One reading of the account service's deployment for both keys: a change saves its selection before the
    // account moves, and the page is to see a deployment selected only once the account serves it.
    const std::string api_base_url = current_api_base_url(*app.auth).href();
    nlohmann::ordered_json out;
    out["apiBaseUrl"] = api_base_url;
    out["nativeLauncher"] = true;
    out["deployments"] = deployment_summaries(*app.deployments, api_base_url);
    out["canAddDeployments"] = true;
    return out;
}

CommandAnswer about_info(App& app, const CommandContext<>&) {
    const AppConfig& config = app_config();
    // With no updater a default status is reported, so the about page still receives an update
    // object.
    const UpdateStatus status = app.updater ? read_update_status(*app.updater) : UpdateStatus{};
    nlohmann::ordered_json out;
    out["name"] = config.product_name;
    out["version"] = running_version(app);
    out["build"] = config.build_label ? nlohmann::ordered_json(*config.build_label) : nlohmann::ordered_json(nullptr);
    // A missing updater reads as updates being off, the same as a disabled one.
    out["updatesEnabled"] = app.updater ? app.updater->updates_enabled.load() : false;
    out["update"] = update_status_json(status);
    return out;
}

CommandAnswer check_for_updates(App& app, const CommandContext<>&) {
    // A missing updater and disabled updates get the same refusal, so the page cannot tell the two
    // apart.
    if (!app.updater || !app.updater->updates_enabled.load()) {
        return fail("Automatic updates are not available for this copy of Mireva.");
    }
    using State = UpdateStatus::State;
    // The four states where work is under way leave it alone, so a second press does not start a
    // parallel check. Idle, up to date and failed spawn a new check with true.
    switch (read_update_status(*app.updater).state) {
        case State::checking:
        case State::downloading:
        case State::ready:
        case State::installing: break;
        case State::idle:
        case State::up_to_date:
        case State::failed: app.runtime.spawn(run_update_check(app, true)); break;
    }
    // Answers null at once; the check's result is not awaited here.
    return nlohmann::ordered_json(nullptr);
}

CommandAnswer install_update_command(App& app, const CommandContext<>&) {
    // A failure from install_update becomes the command's failure; otherwise the answer is null.
    if (auto started = install_update(app); !started) return started.failure();
    return nlohmann::ordered_json(nullptr);
}

// desktop_config runs only under the main shell guard; the three about commands run under the
// about window guard.
std::vector<CommandSpec> shell_commands() {
    return {
        inline_command<NoArgs>("desktop_config", main_shell_guard, desktop_config),
        inline_command<NoArgs>("about_info", about_window_guard, about_info),
        inline_command<NoArgs>("check_for_updates", about_window_guard, check_for_updates),
        inline_command<NoArgs>("install_update", about_window_guard, install_update_command),
    };
}

}  // namespace mireva
