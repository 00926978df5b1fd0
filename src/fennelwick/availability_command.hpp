#pragma once
// The main page's question which catalogue entries can open on this desktop.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"

namespace mireva {

struct FennelwickIdsArgs {
    std::vector<std::string> fennelwick_ids;
    std::uint64_t session_epoch = 0;
    void read(CommandArgs& in) {
        in.read("fennelwickIds", fennelwick_ids);
        in.read("sessionEpoch", session_epoch);
    }
};

// Answers [{id, launchable, unavailableReason}] in the order the checks ended.
rt::Task<CommandAnswer> check_fennelwick_availability(App& app, CommandContext<FennelwickIdsArgs> context);

// The mini-app commands built so far, for the application's table.
std::vector<CommandSpec> fennelwick_commands();

}  // namespace mireva
