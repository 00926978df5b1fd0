#pragma once
// The main page's question which catalogue entries can open on this desktop.

#include "commands/dispatch.hpp"

namespace mireva {

// Arguments `fennelwickIds` (texts) and `sessionEpoch`; answers [{id, launchable, unavailableReason}] in
// the order the checks ended.
rt::Task<CommandAnswer> check_fennelwick_availability(App& app, CommandContext context);

}  // namespace mireva
