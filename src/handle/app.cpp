/*
 * Holds the three process-wide App cells and the default environment reader, which copies a
 * variable's value or gives nullopt when it is unset.
 */
#include "handle/app.hpp"

#include <cstdlib>

namespace mireva {

AppCell LAUNCHER_ACTION_APP;
AppCell LOGIN_ITEM_APP;
AppCell UPDATE_RESTART_APP;

std::optional<std::string> read_process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool AppCell::set(App* app) {
    App* expected = nullptr;
    // The swap succeeds only while the cell is still null; passing nullptr succeeds yet leaves the
    // cell empty.
    return app_.compare_exchange_strong(expected, app, std::memory_order_acq_rel);
}

App* AppCell::get() const { return app_.load(std::memory_order_acquire); }

}  // namespace mireva
