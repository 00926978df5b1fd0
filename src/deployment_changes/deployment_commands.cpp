/*
 * Exposes the add, select and remove deployment flows as page commands, each registered behind the
 * main shell guard, and turns each flow's Result into a command answer.
 */
#include "deployment_changes/deployment_commands.hpp"

#include <string>
#include <utility>

#include "commands/guards.hpp"
#include "deployment_changes/deployment_actions.hpp"

namespace mireva {
namespace {

// A failure answers with its failure; success answers JSON null, since these commands return no
// data.
CommandAnswer to_answer(const Result<void>& result) {
    if (!result) return result.failure();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace

rt::Task<CommandAnswer> add_deployment(App& app, CommandContext<>) {
    auto adding = add_deployment_flow(app);
    auto added = co_await std::move(adding);
    co_return to_answer(added);
}

rt::Task<CommandAnswer> select_deployment(App& app, CommandContext<DeploymentKeyArgs> context) {
    std::string key = std::move(context.args.key);
    // A page selection carries no workspace and does not ask for sign-in, unlike a connect link or
    // a menu click.
    auto selecting = select_deployment_flow(app, std::move(key), std::nullopt, false);
    auto selected = co_await std::move(selecting);
    co_return to_answer(selected);
}

rt::Task<CommandAnswer> remove_deployment(App& app, CommandContext<DeploymentKeyArgs> context) {
    std::string key = std::move(context.args.key);
    auto removing = remove_deployment_flow(app, std::move(key));
    auto removed = co_await std::move(removing);
    co_return to_answer(removed);
}

std::vector<CommandSpec> deployment_commands() {
    return {
        task_command<DeploymentKeyArgs>("select_deployment", main_shell_guard, select_deployment),
        task_command<NoArgs>("add_deployment", main_shell_guard, add_deployment),
        task_command<DeploymentKeyArgs>("remove_deployment", main_shell_guard, remove_deployment),
    };
}

}  // namespace mireva
