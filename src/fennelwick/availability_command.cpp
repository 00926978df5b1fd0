/*
 * Answers the page's question about which catalogue ids can open. The ids are validated, then
 * checked against the session epoch the page sent before and after the preview checks. A result
 * from an account that changed in the meantime is refused rather than returned. Each check goes
 * through check_preview under the same epoch, and the answers are turned into a JSON array.
 */
#include "fennelwick/availability_command.hpp"

#include <string>
#include <vector>

#include "account/auth_service.hpp"
#include "commands/guards.hpp"
#include "fennelwick/fennelwick_ids.hpp"
#include "fennelwick/hosted_windows.hpp"
#include "fennelwick/package/availability.hpp"
#include "handle/app.hpp"

namespace mireva {

rt::Task<CommandAnswer> check_fennelwick_availability(App& app, CommandContext<FennelwickIdsArgs> context) {
    const std::uint64_t epoch = context.args.session_epoch;
    // The count is capped before any id is inspected.
    if (context.args.fennelwick_ids.size() > kMaxCatalogIds) co_return fail(kInvalidCatalogText);
    for (const auto& id : context.args.fennelwick_ids) {
        if (!is_fennelwick_id(id)) co_return fail(kInvalidCatalogText);
    }
    const std::vector<std::string> ids = std::move(context.args.fennelwick_ids);
    std::shared_ptr<AuthService> auth = app.auth;
    if (!auth) co_return fail(kChecksUnavailableText);
    // The account changed after the page sent its request.
    if (auth->session_epoch() != epoch) co_return fail(kAvailabilityAccountChangedText);

    // app is captured by reference and epoch by value, so every check is tied to the same session.
    PreviewCheck check = [&app, epoch](std::string id, std::shared_ptr<CheckPermits> permits) {
        return check_preview(app, std::move(id), epoch, std::move(permits));
    };
    auto running = run_preview_checks(unique_ids(ids), std::move(check));
    auto answers = co_await std::move(running);
    if (!answers) co_return answers.failure();
    // The account switched while the checks ran, so their answers are discarded.
    if (auth->session_epoch() != epoch) co_return fail(kAvailabilityAccountChangedText);

    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& answer : *answers) out.push_back(preview_availability_json(answer));
    co_return out;
}

std::vector<CommandSpec> fennelwick_commands() {
    // The hosted-window commands come first, and this command is added after them behind
    // main_shell_guard.
    std::vector<CommandSpec> commands = hosted_window_commands();
    commands.push_back(task_command<FennelwickIdsArgs>("check_fennelwick_availability", main_shell_guard,
                                                       check_fennelwick_availability));
    return commands;
}

}  // namespace mireva
