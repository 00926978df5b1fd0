#pragma once
// The last account-menu snapshot the main page pushed; the application menu is built from it.

#include <cstdint>
#include <functional>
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

// The update item as the updater describes it: its label and whether it can be clicked.
struct UpdateMenuEntry {
    std::string label;
    bool enabled = false;
};

struct AccountMenuState {
    std::mutex mutex;
    std::optional<AccountMenuSnapshot> snapshot;

    // Set once where the application is put together (the updater lies beside the menu, not below it):
    // the update item when the menu shows one, none otherwise. Empty: no update item.
    std::function<std::optional<UpdateMenuEntry>()> update_entry;
};

}  // namespace mireva
