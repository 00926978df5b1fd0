#include "menu/app_menu.hpp"

#include <mutex>

#include "app/app.hpp"
#include "menu/account_menu_state.hpp"

namespace mireva {

void apply_account_menu(App&) {}

void init_login_item_menu(App&) {}

void disable_account_menu(App& app, std::uint64_t session_epoch) {
    app.host.post_to_main([&app, session_epoch] {
        {
            std::lock_guard lock(app.account_menu.mutex);
            auto& snapshot = app.account_menu.snapshot;
            if (snapshot) {
                if (snapshot->session_epoch != session_epoch) return;
                snapshot->enabled = false;
            }
        }
        // The menu is then built without a snapshot; there is no menu yet to build.
    });
}

}  // namespace mireva
