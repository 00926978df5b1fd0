#pragma once
// The agent-window table: one entry per open agent window, keyed by its label ("agent-" + mini-app id).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace mireva {

struct AgentWindowEntry {
    std::string fennelwick_id;
    std::string title;                // the cleaned mini-app title, without the window suffix
    std::uint64_t session_epoch = 0;  // the epoch under which the window was last requested
    std::uint64_t generation = 0;     // the window instance the entry belongs to
};

struct AgentWindows {
    std::mutex mutex;
    std::map<std::string, AgentWindowEntry> windows;
    // Taken under the mutex; the first window is generation 1.
    std::atomic<std::uint64_t> next_generation{0};
};

}  // namespace mireva
