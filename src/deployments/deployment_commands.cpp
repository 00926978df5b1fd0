/*
 * Wraps the add, select and remove deployment flows as page commands. It reads the deployment key
 * from the command's arguments and turns each flow's Result into an answer.
 */
#include "deployments/deployment_commands.hpp"

#include <string>
#include <utility>

#include "deployments/deployment_actions.hpp"

namespace mireva {
namespace {

CommandAnswer to_answer(const Result<void>& result) {
    // A failure answers with its failure, and success answers JSON null.
    if (!result) return result.failure();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace

rt::Task<CommandAnswer> add_deployment(App& app, CommandContext) {
    auto adding = add_deployment_flow(app);
    auto added = co_await std::move(adding);
    co_return to_answer(added);
}

rt::Task<CommandAnswer> select_deployment(App& app, CommandContext context) {
    std::string key = context.args.at("key").get<std::string>();
    // A selection from the page passes no workspace and sign_in false.
    auto selecting = select_deployment_flow(app, std::move(key), std::nullopt, false);
    auto selected = co_await std::move(selecting);
    co_return to_answer(selected);
}

rt::Task<CommandAnswer> remove_deployment(App& app, CommandContext context) {
    std::string key = context.args.at("key").get<std::string>();
    auto removing = remove_deployment_flow(app, std::move(key));
    auto removed = co_await std::move(removing);
    co_return to_answer(removed);
}

}  // namespace mireva
