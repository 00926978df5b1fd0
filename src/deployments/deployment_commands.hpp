#pragma once
// The page commands that change deployments. Each answers null on success and the failure text otherwise.

#include "commands/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

rt::Task<CommandAnswer> add_deployment(App& app, CommandContext context);
// {key}: the deployment key of a saved deployment.
rt::Task<CommandAnswer> select_deployment(App& app, CommandContext context);
rt::Task<CommandAnswer> remove_deployment(App& app, CommandContext context);

}  // namespace mireva
