#pragma once
// The page commands that change deployments. Each answers null on success and the failure text otherwise.

#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

struct DeploymentKeyArgs {
    std::string key;  // the deployment key of a saved deployment
    void read(CommandArgs& in) { in.read("key", key); }
};

rt::Task<CommandAnswer> add_deployment(App& app, CommandContext<> context);
rt::Task<CommandAnswer> select_deployment(App& app, CommandContext<DeploymentKeyArgs> context);
rt::Task<CommandAnswer> remove_deployment(App& app, CommandContext<DeploymentKeyArgs> context);

// The deployment commands, for the application's table.
std::vector<CommandSpec> deployment_commands();

}  // namespace mireva
