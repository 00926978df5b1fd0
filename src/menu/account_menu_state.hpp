#pragma once
// The last account-menu snapshot the main page pushed; the application menu is built from it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mireva {

struct AccountMenuSnapshot {
    std::uint64_t session_epoch = 0;
    std::uint64_t revision = 0;
    std::string current_workspace_id;
    std::vector<std::pair<std::string, std::string>> workspaces;  // (id, name)
    bool enabled = false;
};

struct AccountMenuState {
    std::mutex mutex;
    std::optional<AccountMenuSnapshot> snapshot;
};

}  // namespace mireva
