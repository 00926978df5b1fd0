#pragma once
// The agent-window table: one entry per open agent window, keyed by its label ("agent-" + mini-app id).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace mireva {

struct AgentWindowEntry {
    std::string fennelwick_id;
    std::string title;
    std::uint64_t session_epoch = 0;  // the epoch under which the window opened
};

struct AgentWindows {
    std::mutex mutex;
    std::map<std::string, AgentWindowEntry> windows;
};

}  // namespace mireva
