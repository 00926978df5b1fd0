#include "launcher/native_launcher.hpp"

#include <mutex>

#include "account/auth_service.hpp"
#include "app/app.hpp"
#include "launcher/native_launcher_state.hpp"

namespace mireva {

bool is_native_launcher_active(App& app) {
    if (!app.auth) return false;
    std::lock_guard lock(app.native_launcher.mutex);
    return app.native_launcher.snapshot.has_value() &&
           app.native_launcher.snapshot->session_epoch == app.auth->session_epoch();
}

void hide_native_launcher(App& app) {
    {
        std::lock_guard lock(app.native_launcher.mutex);
        app.native_launcher.snapshot.reset();
    }
    // The panel itself is not built yet; with nothing on screen there is nothing to hide.
}

}  // namespace mireva
