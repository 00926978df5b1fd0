#include "auth/sign_in_callback.hpp"

#include <mutex>

#include "lib/app.hpp"
#include "lib/run_events.hpp"

namespace mireva {

// Browser sign-in is not built yet, so no sign-in can be pending: every redirect is answered the way one
// that nobody waits for is.
rt::Task<void> handle_sign_in_callback(App& app, std::string) {
    {
        std::lock_guard lock(app.callback_error.mutex);
        app.callback_error.text = std::string(kSignInFailedPrefix) + "No sign-in is pending.";
    }
    on_reopen(app);
    co_return;
}

}  // namespace mireva
